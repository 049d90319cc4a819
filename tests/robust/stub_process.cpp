#include "tests/robust/stub_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace robusttest {

namespace {

// In the forked child: only async-signal-safe calls up to the exec.
[[noreturn]] void runChild(char* const argv[], char* const envp[], const char* cwd,
                           const char* errPath, std::optional<uid_t> asUser) {
    int err = ::open(errPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = ::open("/dev/null", O_RDWR);
    if (err < 0 || null < 0) {
        ::_exit(127);
    }
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err, 2);
    ::close(err);
    ::close(null);
    if (asUser &&
        (::setgroups(0, nullptr) != 0 || ::setgid(*asUser) != 0 || ::setuid(*asUser) != 0)) {
        ::_exit(126);
    }
    if (::chdir(cwd) != 0) {
        ::_exit(125);
    }
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts) {
        out.push_back(t.data());
    }
    out.push_back(nullptr);
    return out;
}

// The first field of /proc/<pid>/syscall: the number of the call the process is blocked in.
long currentSyscall(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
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
    if (close == std::string::npos || close + 2 >= text.size()) {
        return '\0';
    }
    return text[close + 2];
}

} // namespace

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const fs::path& cwd, const fs::path& errPath, std::optional<uid_t> asUser) {
    std::vector<std::string> args = argv;
    std::vector<std::string> envText;
    for (const auto& [name, value] : env) {
        envText.push_back(name + "=" + value);
    }
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(envText);
    std::string cwdText = cwd.string();
    std::string errText = errPath.string();
    pid_t pid = ::fork();
    if (pid == 0) {
        runChild(argp.data(), envp.data(), cwdText.c_str(), errText.c_str(), asUser);
    }
    return pid;
}

bool hasEnded(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

bool awaitExit(pid_t pid, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!hasEnded(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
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

bool userCanRun(uid_t uid, const std::string& exe, const std::vector<std::string>& dirs) {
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

} // namespace robusttest
