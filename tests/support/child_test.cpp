// The test runner for child processes: what the child gets, and that it never outlives the
// process that started it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "tests/support/child.h"
#include "tests/support/sandbox.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildSpec;

class ChildRunner : public testsupport::SandboxTest {};

// The descriptors of this process that a program it starts inherits, as the lines of ls.
std::string inheritable() {
    std::set<int> fds = {0, 1, 2};
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(e.path().filename().string());
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0)
            fds.insert(fd);
    }
    std::set<std::string> names; // in the order of ls
    for (int fd : fds)
        names.insert(std::to_string(fd));
    std::string out;
    for (const std::string& n : names)
        out += n + "\n";
    return out;
}

TEST_F(ChildRunner, ChildGetsItsArgumentsEnvironmentDirectoryAndStreams) {
    sandbox.write("input", "from the file\n");
    ChildSpec launch;
    launch.argv = {"sh", "-c",
                   "pwd; echo \"$ONE|${TWO-unset}\"; cat; echo oops >&2; ls /proc/$$/fd",
                   "ignored"};
    launch.env = {"ONE=1", "TWO"};
    ::setenv("TWO", "2", 1);
    launch.cwd = sandbox.path();
    launch.in = sandbox / "input";
    const std::string inherited = inheritable();
    const testsupport::ChildRun r = testsupport::runChild(launch);
    ::unsetenv("TWO");
    EXPECT_TRUE(r.end.exited);
    EXPECT_EQ(r.end.status, 0);
    // The shell has what a caller leaves open, and nothing of the runner's own.
    EXPECT_EQ(r.out, sandbox.path().string() + "\n1|unset\nfrom the file\n" + inherited);
    EXPECT_EQ(r.err, "oops\n");
}

TEST_F(ChildRunner, ReplacedEnvironmentIsTheWholeEnvironment) {
    ChildSpec launch;
    launch.argv = {"/usr/bin/env"};
    launch.env = {"ONLY=this"};
    launch.replaceEnv = true;
    EXPECT_EQ(testsupport::runChild(launch).out, "ONLY=this\n");
}

TEST_F(ChildRunner, ShellQuotingKeepsEveryCharacter) {
    const std::string text = "it's \"a\" $HOME `x` \\ *";
    const testsupport::ChildRun r =
        testsupport::runShell("printf %s " + testsupport::shellQuoted(text));
    EXPECT_EQ(r.out, text);
    EXPECT_EQ(r.end.exitStatus(), 0);
}

TEST_F(ChildRunner, ExitStatusSignalAndDeadline) {
    ChildSpec launch;
    launch.argv = {"sh", "-c", "exit 7"};
    testsupport::ChildEnd end = testsupport::runChild(launch).end;
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 7);

    launch.argv = {"sh", "-c", "kill -TERM $$"};
    end = testsupport::runChild(launch).end;
    EXPECT_FALSE(end.exited);
    EXPECT_EQ(end.signal, SIGTERM);

    launch.argv = {"sleep", "30"};
    const auto before = std::chrono::steady_clock::now();
    end = testsupport::runChild(launch, 200ms).end;
    EXPECT_TRUE(end.timedOut);
    EXPECT_EQ(end.signal, SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);

    launch.argv = {(sandbox / "missing").string()};
    EXPECT_EQ(testsupport::runChild(launch).end.status, testsupport::CHILD_EXEC_FAILED);
}

// A test process killed by ctest's time limit must take its helpers with it: here an
// intermediate process starts a long sleep and is killed; the sleep must end too.
TEST_F(ChildRunner, ChildDiesWithTheProcessThatStartedIt) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); // the orphan comes to us to be seen
    const std::string pidFile = (sandbox / "pid").string();
    const pid_t starter = ::fork();
    if (starter == 0) {
        ChildSpec launch;
        launch.argv = {"sleep", "30"};
        const pid_t child = testsupport::spawnChild(launch);
        std::ofstream(pidFile + ".new") << child << "\n";
        std::rename((pidFile + ".new").c_str(), pidFile.c_str());
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(starter, 0);
    pid_t child = 0;
    for (int i = 0; i < 1000 && child == 0; ++i) {
        std::ifstream in(pidFile);
        std::string line;
        if (std::getline(in, line) && !line.empty())
            child = std::stoi(line);
        else
            ::usleep(5000);
    }
    ::kill(starter, SIGKILL);
    ::waitpid(starter, nullptr, 0);
    ASSERT_GT(child, 0);
    const testsupport::ChildEnd end = testsupport::reapChild(child, 5s);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_FALSE(end.timedOut) << "the child outlived its starter";
    // Killed with it, or, when the starter died before the child could ask for that, ended
    // by the child itself on finding its parent gone.
    EXPECT_TRUE(end.signal == SIGKILL ||
                (end.exited && end.status == testsupport::CHILD_SETUP_FAILED))
        << "signal " << end.signal << ", status " << end.status;
}

} // namespace
