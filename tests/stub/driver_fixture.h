// The fixture of the driver tests: a fresh recording platform, a fresh backend and fresh
// process-wide texts per test; optionally drives C and D mapped to directories of the sandbox,
// which the double's file calls and the real archive reader then share through the backend.
#pragma once

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "stub/stub.h"
#include "tests/stub/recording_platform.h"
#include "tests/stub/recording_platform_field.h"
#include "tests/support/sandbox.h"

namespace stubtest {

class StubDriverTest : public testsupport::SandboxTest {
  protected:
    void SetUp() override {
        recplat::reset();
        recplat::resetField();
        HostResetState();
        errorMessage[0] = '\0';
        std::strcpy(stubPath, "C:\\DOWNLOADS\\PKG.EXE");
        startCwd = std::filesystem::current_path();
    }
    void TearDown() override {
        std::filesystem::current_path(startCwd);
        envs.clear();
        HostResetState();
    }

    // Drives C and D become sandbox/c and sandbox/d; the current directory is C:\START.
    void useHostDrives() {
        for (char drive : {'C', 'D'}) {
            std::string letter(1, static_cast<char>(std::tolower(drive)));
            std::filesystem::path dir = sandbox / letter;
            std::filesystem::create_directories(dir);
            envs.push_back(std::make_unique<testsupport::ScopedEnv>(
                (std::string("OS2_DRIVE_") + drive).c_str(), dir.c_str()));
        }
        std::filesystem::create_directories(sandbox / "c" / "START");
        std::filesystem::current_path(sandbox / "c" / "START");
        HostResetState(); // the backend takes C:\START from the working directory
        recplat::script().hostFiles = true;
    }

    // The private directory that the stub makes inside temp on that attempt (the nth random
    // draw of the run); temp as the stub joins it, with or without a trailing backslash.
    static std::string workDirectory(const std::string& temp, int attempt = 0) {
        char name[WORK_DIRECTORY_NAME_SIZE];
        workDirectoryName(recplat::randomValue(attempt), name);
        return temp + (!temp.empty() && temp.back() == '\\' ? "" : "\\") + name;
    }
    static std::string workName(int attempt = 0) {
        char name[WORK_DIRECTORY_NAME_SIZE];
        workDirectoryName(recplat::randomValue(attempt), name);
        return name;
    }

    std::filesystem::path startCwd;
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> envs;
};

} // namespace stubtest
