/*
 * Starts stub processes and observes them through /proc, so that a test can act while the stub is
 * still running. The /proc readers turn a file they cannot read into a sentinel value instead of
 * an error, and the public checks build on that. The fixture methods go in order: handOver
 * prepares the sandbox for another user, then runAs starts the stub there, waits for it and
 * collects its result.
 */
#include "tests/robust/stub_process.h"

#include <dirent.h>
#include <grp.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/support/child.h"

namespace fs = std::filesystem;

namespace robusttest {

namespace {

// The first field of /proc/<pid>/syscall: the number of the call the process is blocked in.
long currentSyscall(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    // A process that is not blocked shows the word "running" here, so the extraction fails and
    // gives -1, which matches no SYS_ constant.
    if (!(in >> number)) {
        return -1;
    }
    return number;
}

char processState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold blanks; the state follows its closing one.
    std::string::size_type close = text.rfind(')');
    // In "42 (a b) S 1" the parenthesis is at index 7 and the state at 9. An unreadable file
    // leaves text empty, which ends here too.
    if (close == std::string::npos || close + 2 >= text.size()) {
        return '\0';
    }
    return text[close + 2];
}

} // namespace

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const fs::path& cwd, const fs::path& errPath, std::optional<uid_t> asUser) {
    testsupport::ChildSpec launch;
    launch.argv = argv;
    for (const auto& [name, value] : env)
        launch.env.push_back(name + "=" + value);
    launch.replaceEnv = true;
    launch.cwd = cwd;
    launch.err = errPath;
    launch.asUser = asUser;
    return testsupport::spawnChild(launch);
}

bool inChildWait(pid_t pid) {
    long call = currentSyscall(pid);
    return call == SYS_poll || call == SYS_ppoll || call == SYS_wait4 || call == SYS_waitid;
}

int openDescriptors(pid_t pid) {
    DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        // Skips "." and ".."; the other entries are descriptor numbers.
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    ::closedir(dir);
    return count;
}

bool isRunning(pid_t pid) {
    char state = processState(pid);
    return state != '\0' && state != 'Z' && state != 'X';
}

stubtest::StubRun UserRunTest::runAs(const std::filesystem::path& exe,
                                     std::optional<uid_t> victim) {
    pid_t pid = spawn({exe.string()}, env, startDir, sandbox / "stub.stderr", victim);
    // EXPECT, not ASSERT, lets finish still run after a timeout.
    EXPECT_TRUE(awaitExit(pid, RUN_LIMIT)) << "the stub hung and was killed";
    return finish(pid);
}

bool UserRunTest::handOver(uid_t user, const std::filesystem::path& package,
                           const std::vector<std::filesystem::path>& alsoWritable) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(sandbox.path(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // lchown changes a link itself, never its target, which may lie outside the sandbox.
        if (::lchown(it->path().c_str(), user, user) != 0) {
            return false;
        }
    }
    std::vector<std::string> dirs = {sandbox.path().string(), startDir.string()};
    for (const fs::path& dir : alsoWritable) {
        dirs.push_back(dir.string());
    }
    // The iteration leaves out the sandbox directory itself, so it is chowned here. The check as
    // user comes last because it depends on the new owners and mode.
    return ::chown(sandbox.path().c_str(), user, user) == 0 &&
           ::chmod(package.c_str(), 0755) == 0 && testsupport::userCanRun(user, STANDIN_EXE, dirs);
}

} // namespace robusttest
