// Child processes for tests: the one way every test starts a program, waits for it with a
// deadline and reads what it wrote. A child never outlives its test: it is killed when the
// thread that started it ends, however that ends (a crash, or ctest's time limit).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ChildSpec {
    // argv[0] is the program: a path, or a name looked up on PATH.
    std::vector<std::string> argv;
    // With replaceEnv, env ("NAME=value" entries) is the child's whole environment; without it,
    // env changes this process's environment for the child: "NAME=value" sets, "NAME" unsets.
    std::vector<std::string> env;
    bool replaceEnv = false;
    std::filesystem::path cwd; // empty: this process's working directory
    // Files for the standard streams; empty: /dev/null. Output files are truncated.
    std::filesystem::path in, out, err;
    // A descriptor of this process that the child gets as descriptor 3. Beyond that and the
    // standard streams the child has what this process leaves open without close-on-exec, as
    // a program started by any caller does; nothing of the runner's own.
    int passFd = -1;
    // The child gives up root for this user and group (no supplementary groups) before the exec.
    std::optional<uid_t> asUser;
};

// Exit codes of a child that could not get as far as the exec.
constexpr int CHILD_SETUP_FAILED = 125; // a stream, the working directory or the descriptor
constexpr int CHILD_USER_FAILED = 126;  // the user could not be taken on
constexpr int CHILD_EXEC_FAILED = 127;

// Starts the child; its pid, or -1 when the fork failed.
pid_t spawnChild(const ChildSpec& launch);

// Whether the child has ended; it stays waitable.
bool hasEnded(pid_t pid);
// Waits until the child has ended, leaving it to be reaped. Past the limit it is killed and
// false is returned: a run that hangs fails instead of blocking the suite.
bool awaitExit(pid_t pid, std::chrono::milliseconds limit);

struct ChildEnd {
    bool exited = false;   // ended by exit; status is then its exit status
    int status = -1;       // exit status, or -1
    int signal = 0;        // the signal that killed it, or 0
    bool timedOut = false; // killed at the deadline
    // The exit status; -1 when it did not exit by itself.
    int exitStatus() const { return exited && !timedOut ? status : -1; }
};
// Waits for the child with a deadline (killing it past that) and reaps it.
ChildEnd reapChild(pid_t pid, std::chrono::milliseconds limit);

// A child that is killed and reaped when the object goes, unless waited for before.
class ChildProcess {
  public:
    explicit ChildProcess(const ChildSpec& launch) : pid_(spawnChild(launch)) {}
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    pid_t pid() const { return pid_; }
    // Waits for the end; a child still running at the limit is left running and timedOut set.
    ChildEnd wait(std::chrono::milliseconds limit);

  private:
    pid_t pid_;
};

struct ChildRun {
    ChildEnd end;
    std::string out, err; // what it wrote, when the launch named no file for the stream
};
// Runs the child to its end, at most for limit, collecting the output streams that the launch
// leaves unnamed.
ChildRun runChild(ChildSpec launch, std::chrono::milliseconds limit = std::chrono::seconds(30));

// Runs a command line through /bin/sh, collecting both output streams.
ChildRun runShell(const std::string& command,
                  std::chrono::milliseconds limit = std::chrono::seconds(30));
// text in single quotes for such a command line.
std::string shellQuoted(const std::string& text);

// The path of a program found on PATH; empty when there is none.
std::string findProgram(const std::string& name);

// Whether user uid can run the program at exe and write into every directory of dirs; tried in
// a child that has become that user. A tree below a directory that only root may enter (root's
// home, for one) cannot be run as another user.
bool userCanRun(uid_t uid, const std::string& exe, const std::vector<std::string>& dirs);

} // namespace testsupport
