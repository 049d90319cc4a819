// A sandbox that is also the working directory, with no drive mapped but the ones a test maps
// itself, and the drive state forgotten before and after each test.
#pragma once

#include "platform/testing.h"
#include "tests/support/sandbox.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platformtest {

class DriveSandboxTest : public testsupport::SandboxTest {
  protected:
    void SetUp() override {
        start = std::filesystem::current_path();
        root = std::filesystem::canonical(sandbox.path());
        for (char letter = 'A'; letter <= 'Z'; ++letter)
            setDrive(letter, nullptr);
        ASSERT_EQ(chdir(root.c_str()), 0);
        HostResetState();
    }
    void TearDown() override {
        ASSERT_EQ(chdir(start.c_str()), 0);
        while (!env.empty())
            env.pop_back(); // newest first, so each variable gets its old value back
        HostResetState();
    }

    // Maps a drive letter to a host directory (null: unmaps it) for this test.
    void setDrive(char letter, const char* dir) {
        const std::string name = std::string("OS2_DRIVE_") + letter;
        env.push_back(std::make_unique<testsupport::ScopedEnv>(name.c_str(), dir));
    }
    void setDrive(char letter, const std::filesystem::path& dir) {
        std::filesystem::create_directories(dir);
        setDrive(letter, dir.c_str());
    }

    void setEnv(const char* name, const char* value) {
        env.push_back(std::make_unique<testsupport::ScopedEnv>(name, value));
    }

    std::filesystem::path start;
    std::filesystem::path root; // the sandbox, canonical
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> env;
};

} // namespace platformtest
