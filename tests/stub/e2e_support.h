// Running real os2stub executables for the end-to-end tests: a package made of the built stub
// and an appended archive, started as a child process in a directory of the sandbox with an
// environment of its own, the installer stand-in as OS2_LX_LOADER.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/stub/stub_fixtures.h"
#include "tests/support/sandbox.h"
#include "tests/support/standin_record.h"

namespace stubtest {

struct StubRun {
    int status = -1;    // the exit status, or -1 when the stub did not exit normally
    std::string errors; // its standard error: the window text and the error box
};

class StubEndToEnd : public testsupport::SandboxTest {
  protected:
    void SetUp() override;

    // The built stub with an archive of the packages appended, executable.
    std::filesystem::path makePackage(const std::filesystem::path& out,
                                      const std::vector<arcbuild::PackageSpec>& packages);
    // An installed installer of that version in dir, named by the user profile.
    void installInstaller(const std::filesystem::path& dir, const std::string& version);

    // Makes a shell script the loader: it runs commands (with $GATE_DIR the sandbox), then
    // hands over to the installer stand-in.
    void useLoaderScript(const std::string& commands);

    pid_t start(const std::filesystem::path& exe, const std::string& tag = "stub");
    StubRun finish(pid_t pid, const std::string& tag = "stub");
    StubRun run(const std::filesystem::path& exe) { return finish(start(exe)); }

    std::vector<testsupport::StandinRecord> records() const;
    std::vector<std::string> names(const std::filesystem::path& dir) const;
    // The stubs' private unpack directories inside dir ("TSL" and eight hex digits).
    std::vector<std::filesystem::path> workDirectories(const std::filesystem::path& dir) const;
    // True when path names an entry of one such directory of dir (it may be gone by now).
    bool inWorkDirectory(const std::string& path, const std::filesystem::path& dir) const;

    std::map<std::string, std::string> env; // the stub's whole environment
    std::filesystem::path startDir, tempDir;
};

extern const std::string NO_INSTALLER_MESSAGE;
extern const std::vector<std::string> INSTALLER_FILE_NAMES; // the four of package 30000, sorted

// What the terminal rendering writes to standard error: the wait window's text as a line, and
// the message box of a run that finds no installer. Functions, so that a global of a test file
// may use them whatever the order in which the files' globals are made.
std::string pleaseWaitLine();
std::string noInstallerBox();

// Whether name is one of names.
bool contains(const std::vector<std::string>& names, const std::string& name);

} // namespace stubtest
