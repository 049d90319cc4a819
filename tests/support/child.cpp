/*
 * Starts programs with fork and execve, waits for them by polling against a deadline, and collects
 * their exit state and output. The parent prepares all strings, then the forked side sets up
 * streams, user and directory in a fixed order and reports a failed step through its exit code.
 * Waiting is split in two: ending is first observed without reaping, so the pid stays valid for a
 * kill, and only then is the status taken.
 */
#include "tests/support/child.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// Each change first drops the entries of its name and then adds itself if it has a value, so the
// last change to a name wins. With TWO=2 inherited, "TWO" leaves no entry and "TWO=3" leaves just
// the new one.
std::vector<std::string> childEnvironment(const ChildSpec& launch) {
    if (launch.replaceEnv)
        return launch.env;
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e)
        out.emplace_back(*e);
    for (const std::string& change : launch.env) {
        // Without '=' find gives npos and the whole text is the name. The comparison below
        // includes the '=', so ONE does not match ONE_MORE=1.
        const std::string name = change.substr(0, change.find('='));
        std::vector<std::string> kept;
        for (std::string& e : out)
            if (e.compare(0, name.size() + 1, name + "=") != 0)
                kept.push_back(std::move(e));
        out = std::move(kept);
        if (change.find('=') != std::string::npos)
            out.push_back(change);
    }
    return out;
}

// The pointers borrow from texts, which must stay alive and unchanged until the exec. The closing
// null is the end mark execve needs.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Puts a file, or /dev/null, on descriptor fd; false when it cannot be opened.
bool attach(int fd, const char* path, bool output) {
    const int f = ::open(*path != '\0' ? path : "/dev/null",
                         (output ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY) | O_CLOEXEC, 0600);
    if (f < 0)
        return false;
    // When fd was closed, open may return that very number. dup2 onto itself would keep
    // close-on-exec set and the close would lose the stream, so just the flag is cleared.
    if (f == fd)
        return ::fcntl(fd, F_SETFD, 0) == 0;
    const bool ok = ::dup2(f, fd) == fd; // the copy is not close-on-exec
    ::close(f);
    return ok;
}

// In the forked child: only async-signal-safe calls up to the exec. outFd and errFd, when not
// -1, take the place of the files named for the output streams.
[[noreturn]] void runChild(char* const argv[], char* const envp[], const char* cwd, const char* in,
                           const char* out, const char* err, int outFd, int errFd, int passFd,
                           const std::optional<uid_t>& asUser, pid_t parent) {
    // The descriptors to hand on go above the numbers they are given, close-on-exec, so that
    // setting up one cannot close another and only the copies at 1, 2 and 3 reach the program.
    for (int* fd : {&passFd, &outFd, &errFd})
        if (*fd >= 0 && (*fd = ::fcntl(*fd, F_DUPFD_CLOEXEC, 10)) < 0)
            ::_exit(CHILD_SETUP_FAILED);
    // A passFd of 1, for example, is by now at 10 or above, so replacing 1 here does not lose it.
    if (!attach(0, in, false) || (outFd >= 0 ? ::dup2(outFd, 1) < 0 : !attach(1, out, true)) ||
        (errFd >= 0 ? ::dup2(errFd, 2) < 0 : !attach(2, err, true)))
        ::_exit(CHILD_SETUP_FAILED);
    if (passFd >= 0 && ::dup2(passFd, 3) < 0)
        ::_exit(CHILD_SETUP_FAILED);
    // Groups go before the user, because after setuid the process no longer has the right to
    // change them. The streams are already open, so their files were opened with the caller's
    // rights.
    if (asUser &&
        (::setgroups(0, nullptr) != 0 || ::setgid(*asUser) != 0 || ::setuid(*asUser) != 0))
        ::_exit(CHILD_USER_FAILED);
    // Set after the change of user, which clears it. A parent that ended before this line
    // would leave the child to init: end at once instead.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        ::_exit(CHILD_SETUP_FAILED);
    // Entered as the new user, who needs access to it. Relative stream paths were resolved against
    // the old directory, but a relative argv[0] is resolved against this one.
    if (*cwd != '\0' && ::chdir(cwd) != 0)
        ::_exit(CHILD_SETUP_FAILED);
    ::execve(argv[0], argv, envp);
    ::_exit(CHILD_EXEC_FAILED);
}

pid_t spawnWith(const ChildSpec& launch, int outFd, int errFd) {
    // Everything that allocates happens before the fork, since another thread may hold the
    // allocator's lock at that moment and the child could then hang.
    std::vector<std::string> args = launch.argv;
    if (args.empty())
        return -1;
    // The lookup uses this process's PATH, not one set in launch.env.
    if (args[0].find('/') == std::string::npos) {
        const std::string found = findProgram(args[0]);
        if (!found.empty())
            args[0] = found;
    }
    std::vector<std::string> envText = childEnvironment(launch);
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(envText);
    const std::string cwd = launch.cwd.string(), in = launch.in.string(), out = launch.out.string(),
                      err = launch.err.string();
    // Taken before the fork, so that the child can tell by getppid whether its starter is already
    // gone.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        runChild(argp.data(), envp.data(), cwd.c_str(), in.c_str(), out.c_str(), err.c_str(), outFd,
                 errFd, launch.passFd, launch.asUser, parent);
    return pid;
}

ChildEnd decode(int status) {
    ChildEnd end;
    if (WIFEXITED(status)) {
        end.exited = true;
        end.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    }
    return end;
}

// Everything written to the temporary file f, which is closed.
std::string drain(std::FILE* f) {
    std::string text;
    if (f == nullptr)
        return text;
    // The child wrote through a duplicate that shares this file offset, which now stands at the
    // end of the output.
    std::rewind(f);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    std::fclose(f);
    return text;
}

} // namespace

pid_t spawnChild(const ChildSpec& launch) {
    return spawnWith(launch, -1, -1);
}

bool hasEnded(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves the child to be reaped. With WNOHANG the call also succeeds when nothing has
    // ended, and then si_pid is still 0.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

bool awaitExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!hasEnded(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

ChildEnd reapChild(pid_t pid, std::chrono::milliseconds limit) {
    // A failed fork gives -1, which kill and waitpid would take to mean many processes instead of
    // one.
    if (pid <= 0)
        return {};
    const bool ended = awaitExit(pid, limit);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return {};
    ChildEnd end = decode(status);
    // Set even if the child exited by itself just before the kill, in which case exitStatus()
    // still gives -1.
    end.timedOut = !ended;
    return end;
}

ChildProcess::~ChildProcess() {
    // pid_ is -1 after a completed wait or a failed fork, so a pid that may since belong to
    // another process is not signalled.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

ChildEnd ChildProcess::wait(std::chrono::milliseconds limit) {
    ChildEnd end;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is reaped, so the pid is given up. A second wait returns an empty
            // ChildEnd, so the first result must be kept.
            pid_ = -1;
            return decode(status);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            end.timedOut = true;
            return end;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return end;
}

ChildRun runChild(ChildSpec launch, std::chrono::milliseconds limit) {
    // Files rather than pipes: a child with much output cannot block on a full pipe while the
    // parent merely waits. If tmpfile fails, the stream goes to /dev/null and the text is empty.
    std::FILE* out = launch.out.empty() ? std::tmpfile() : nullptr;
    std::FILE* err = launch.err.empty() ? std::tmpfile() : nullptr;
    for (std::FILE* f : {out, err})
        if (f != nullptr)
            ::fcntl(::fileno(f), F_SETFD, FD_CLOEXEC);
    ChildRun run;
    run.end =
        reapChild(spawnWith(launch, out ? ::fileno(out) : -1, err ? ::fileno(err) : -1), limit);
    run.out = drain(out);
    run.err = drain(err);
    return run;
}

ChildRun runShell(const std::string& command, std::chrono::milliseconds limit) {
    ChildSpec launch;
    launch.argv = {"/bin/sh", "-c", command};
    return runChild(launch, limit);
}

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    // A quote cannot be escaped inside single quotes, so it closes them, adds an escaped quote and
    // opens them again: it's becomes 'it'\''s'.
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string p = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The <= lets an empty last entry count: "/bin:" gives /bin and then an empty entry, which
    // leaves the bare name, looked up in the working directory.
    while (start <= p.size()) {
        std::size_t end = p.find(':', start);
        if (end == std::string::npos)
            end = p.size();
        const fs::path candidate = fs::path(p.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        start = end + 1;
    }
    return "";
}

bool userCanRun(uid_t uid, const std::string& exe, const std::vector<std::string>& dirs) {
    // A process cannot take its old user back after this setuid, so the trial runs in a child. A
    // failed fork or change of user counts as no.
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0 ||
            ::access(exe.c_str(), X_OK) != 0) {
            ::_exit(1);
        }
        for (const std::string& d : dirs) {
            if (::access(d.c_str(), W_OK | X_OK) != 0) {
                ::_exit(1);
            }
        }
        ::_exit(0);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

} // namespace testsupport
