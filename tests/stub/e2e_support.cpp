#include "tests/stub/e2e_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "stub/stub.h"
#include "tests/support/child.h"
#include "tests/support/exefixture.h"

namespace fs = std::filesystem;

namespace stubtest {

namespace {
// A stub run that takes longer has hung: it is killed and fails the test.
constexpr std::chrono::seconds RUN_LIMIT(30);
} // namespace

// The leading :: picks the stub's own constant; the bare name would be the string being defined
// here.
const std::string NO_INSTALLER_MESSAGE = ::NO_INSTALLER_MESSAGE;
// Tests compare this directly with sorted directory listings, so the order must stay alphabetical.
const std::vector<std::string> INSTALLER_FILE_NAMES = {"tamsel.exe", "tamsel.hlp", "tamsel.tmf",
                                                       "tsartl.dll"};

std::string pleaseWaitLine() {
    return "Please wait while Tamsel unpacks itself...\n";
}

// Reads the stub's constant, since the string above may not be constructed yet when another file's
// global calls this.
std::string noInstallerBox() {
    return "Tamsel: Error\n" + std::string(::NO_INSTALLER_MESSAGE) + "\n";
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

void StubEndToEnd::SetUp() {
    startDir = sandbox / "start";
    tempDir = sandbox / "tmp";
    fs::create_directories(startDir);
    fs::create_directories(tempDir);
    const char* path = std::getenv("PATH");
    // TEMP and TMPDIR are left out, so a test that erases TMP has none of them set. user.ini is
    // only named here; installInstaller writes it.
    env = {
        {"PATH", path != nullptr ? path : "/usr/bin:/bin"},
        {"TMP", tempDir.string()},
        {"USER_INI", (sandbox / "user.ini").string()},
        {"OS2_LX_LOADER", STANDIN_EXE},
        {"STANDIN_RECORD", (sandbox / "record.txt").string()},
        {"OS2_QUEUE_DIR", (sandbox / "queues").string()}, // the queue name is ours alone
        {"OS2STUB_NO_X11", "1"},
    };
}

fs::path StubEndToEnd::makePackage(const fs::path& out,
                                   const std::vector<arcbuild::PackageSpec>& packages) {
    arcbuild::Bytes stub;
    EXPECT_TRUE(arcbuild::readFile(OS2STUB_EXE, stub));
    // A test may point startDir at a new directory after SetUp.
    fs::create_directories(out.parent_path());
    EXPECT_TRUE(writeArchive(out, packages, stub));
    fs::permissions(out, fs::perms::owner_all, fs::perm_options::add);
    return out;
}

void StubEndToEnd::installInstaller(const fs::path& dir, const std::string& version) {
    fs::create_directories(dir);
    // sandbox.write is given paths relative to the sandbox, so dir must lie inside it:
    // sandbox/inst becomes inst/TAMSEL.EXE.
    sandbox.write(fs::relative(dir / "TAMSEL.EXE", sandbox.path()).string(),
                  testsupport::makeInstallerExe(version));
    sandbox.write(fs::relative(dir / "tsartl.dll", sandbox.path()).string(), "library");
    sandbox.write("user.ini", "[Tamsel]\nPath=" + dir.string() + "\n");
}

pid_t StubEndToEnd::start(const fs::path& exe, const std::string& tag) {
    testsupport::ChildSpec launch;
    launch.argv = {exe.string()};
    for (const auto& [name, value] : env)
        launch.env.push_back(name + "=" + value);
    // Nothing from the test's own environment reaches the stub except what env holds.
    launch.replaceEnv = true;
    launch.cwd = startDir;
    launch.err = sandbox / (tag + ".stderr");
    return testsupport::spawnChild(launch);
}

void StubEndToEnd::useLoaderScript(const std::string& commands) {
    std::filesystem::path loader =
        sandbox.write("loader.sh", "#!/bin/sh\n" + commands + "exec \"$STANDIN\" \"$@\"\n");
    std::filesystem::permissions(loader, std::filesystem::perms::owner_all);
    env["OS2_LX_LOADER"] = loader.string();
    env["GATE_DIR"] = sandbox.path().string();
    env["STANDIN"] = STANDIN_EXE;
}

StubRun StubEndToEnd::finish(pid_t pid, const std::string& tag) {
    StubRun result;
    // Reaping comes first, so the error file is read only after the stub has ended.
    result.status = testsupport::reapChild(pid, RUN_LIMIT).exitStatus();
    std::ifstream in(sandbox / (tag + ".stderr"));
    std::stringstream text;
    text << in.rdbuf();
    result.errors = text.str();
    return result;
}

std::vector<testsupport::StandinRecord> StubEndToEnd::records() const {
    std::ifstream in(sandbox / "record.txt");
    std::stringstream text;
    text << in.rdbuf();
    bool ok = false;
    auto parsed = testsupport::parseStandinRecords(text.str(), &ok);
    EXPECT_TRUE(ok) << text.str();
    return parsed;
}

// Sorted because directory iteration has no fixed order. A missing dir throws.
std::vector<std::string> StubEndToEnd::names(const fs::path& dir) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

namespace {
bool isWorkName(const std::string& name) {
    // The whole name must match: TSL0012ABCD does, while lower-case digits or a longer name do
    // not.
    static const std::regex form("TSL[0-9A-F]{8}");
    return std::regex_match(name, form);
}
} // namespace

std::vector<fs::path> StubEndToEnd::workDirectories(const fs::path& dir) const {
    std::vector<fs::path> out;
    for (const std::string& name : names(dir)) {
        // symlink_status does not follow links, so a link to a directory is not counted.
        if (isWorkName(name) && fs::is_directory(fs::symlink_status(dir / name))) {
            out.push_back(dir / name);
        }
    }
    return out;
}

bool StubEndToEnd::inWorkDirectory(const std::string& path, const fs::path& dir) const {
    // weakly_canonical accepts a path whose end is already gone. Only direct entries count: for
    // tmp/TSL0012ABCD/tamsel.exe the parent has the right form and lies in tmp, but a file one
    // level deeper fails.
    fs::path parent = fs::weakly_canonical(path).parent_path();
    return isWorkName(parent.filename().string()) &&
           parent.parent_path() == fs::weakly_canonical(dir);
}

} // namespace stubtest
