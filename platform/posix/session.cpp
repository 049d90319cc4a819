// Sessions are child processes. A host program (ELF or "#!" script) runs directly; an OS/2
// program ("MZ", "LX" or "LE") runs through the host program named by OS2_LX_LOADER, which gets
// the program's host path and then its arguments. No shell is involved. The extended library
// path reaches children as BEGINLIBPATH and ENDLIBPATH in their environment. A program that
// others could change (the trust rule of trust.h) is not started, nor is such a loader, and the
// program and the loader are reached through descriptors from the check to the start, as are
// the held directories that its library path names.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os2.h"
#include "platform/posix/childfds.h"
#include "platform/posix/errors.h"
#include "platform/posix/hostpath.h"
#include "platform/posix/pathsteps.h"
#include "platform/posix/queue.h"
#include "platform/posix/session.h"
#include "platform/posix/signals.h"
#include "platform/posix/startcause.h"
#include "platform/posix/trust.h"

extern char** environ;

namespace {

// The extended library path, read from the environment on first use and kept here, so that
// this process's own environment and host library search path stay untouched.
struct ExtLibpath {
    bool loaded = false;
    std::string begin;
    std::string end;
};
ExtLibpath extLibpath;
ULONG nextSessionId = 1;

ExtLibpath& libpath() {
    if (!extLibpath.loaded) {
        const char* b = std::getenv("BEGINLIBPATH");
        const char* e = std::getenv("ENDLIBPATH");
        extLibpath.begin = b != nullptr ? b : "";
        extLibpath.end = e != nullptr ? e : "";
        extLibpath.loaded = true;
    }
    return extLibpath;
}

} // namespace

void os2posix::resetSessions() {
    extLibpath = ExtLibpath();
    forgetStartFailure();
}

namespace {

// Splits a command line as a C runtime does for main(): blanks and tabs separate arguments,
// double quotes group and are removed; backslashes are literal unless they precede a double
// quote, where 2n backslashes give n and the quote groups, 2n+1 give n and a literal quote.
std::vector<std::string> splitArguments(const char* line) {
    std::vector<std::string> args;
    const char* p = line;
    for (;;) {
        while (*p == ' ' || *p == '\t') {
            ++p;
        }
        if (*p == '\0') {
            return args;
        }
        std::string arg;
        bool quoted = false;
        while (*p != '\0' && (quoted || (*p != ' ' && *p != '\t'))) {
            if (*p == '\\') {
                std::size_t n = 0;
                for (; *p == '\\'; ++p) {
                    ++n;
                }
                arg.append(*p == '"' ? n / 2 : n, '\\');
                if (*p == '"' && n % 2 == 1) {
                    arg += *p++;
                }
            } else if (*p == '"') {
                quoted = !quoted;
                ++p;
            } else {
                arg += *p++;
            }
        }
        args.push_back(arg);
    }
}

enum class ProgramKind { Host, Os2 };

// The program as opened: its directory and the file itself, both by descriptor, so that what
// is classified, checked and started is one file whatever is renamed meanwhile.
struct Program {
    int dirFd = -1;
    int fileFd = -1;
    std::string name;
    ProgramKind kind = ProgramKind::Host;
    bool script = false;

    Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() {
        if (fileFd >= 0)
            close(fileFd);
        if (dirFd >= 0)
            close(dirFd);
    }
    // The path by which a child that keeps dirFd open reaches the program.
    std::string childPath() const { return os2posix::descriptorPath(dirFd, name); }
};

// Opens the program under the trust rule: a program that others could change is not started.
APIRET openProgram(const std::string& path, Program& program) {
    if (path.empty() || path.back() == '/')
        return ERROR_FILE_NOT_FOUND;
    const APIRET rc =
        os2posix::openParentSafe(path, O_PATH, ERROR_ACCESS_DENIED, program.dirFd, program.name);
    if (rc != NO_ERROR)
        return rc == ERROR_INVALID_NAME ? ERROR_FILE_NOT_FOUND : rc;
    program.fileFd = openat(program.dirFd, program.name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (program.fileFd < 0)
        return errno == ELOOP ? ERROR_ACCESS_DENIED : os2posix::errnoToOs2(errno);
    struct stat st;
    if (fstat(program.fileFd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !os2posix::safeEntry(program.fileFd, st))
        return ERROR_ACCESS_DENIED;
    return NO_ERROR;
}

// Tells a host program from an OS/2 one by its first bytes. An OS/2 program needs no execute
// permission (OS/2 has none); a host program does.
APIRET classifyProgram(Program& program) {
    unsigned char head[4] = {0, 0, 0, 0};
    ssize_t got;
    do {
        got = pread(program.fileFd, head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return os2posix::errnoToOs2(errno);
    program.script = got >= 2 && std::memcmp(head, "#!", 2) == 0;
    if ((got == 4 && std::memcmp(head,
                                 "\x7f"
                                 "ELF",
                                 4) == 0) ||
        program.script) {
        program.kind = ProgramKind::Host;
        return faccessat(program.dirFd, program.name.c_str(), X_OK, 0) == 0 ? NO_ERROR
                                                                            : ERROR_ACCESS_DENIED;
    }
    if (got >= 2 && (std::memcmp(head, "MZ", 2) == 0 || std::memcmp(head, "LX", 2) == 0 ||
                     std::memcmp(head, "LE", 2) == 0)) {
        program.kind = ProgramKind::Os2;
        return NO_ERROR;
    }
    return ERROR_INVALID_EXE_SIGNATURE;
}

// The loader for OS/2 programs: the host program named by OS2_LX_LOADER, opened and checked as
// any program that a session starts, and started through its descriptor.
APIRET openLoader(Program& loader, std::string& path) {
    const char* value = std::getenv("OS2_LX_LOADER");
    if (value == nullptr || value[0] == '\0')
        return ERROR_BAD_EXE_FORMAT;
    path = value;
    APIRET rc = openProgram(value, loader);
    if (rc == ERROR_ACCESS_DENIED) {
        os2posix::noteStartFailure(
            ERROR_BAD_EXE_FORMAT,
            std::string("OS2_LX_LOADER names ") + value +
                ", which is no regular file or which others could change: it and every "
                "directory above it must belong to you or to the administrator, and nobody else "
                "may write to them.");
        return ERROR_BAD_EXE_FORMAT;
    }
    if (rc == NO_ERROR)
        rc = classifyProgram(loader);
    return rc == NO_ERROR && loader.kind == ProgramKind::Host ? NO_ERROR : ERROR_BAD_EXE_FORMAT;
}

// A library path as the child sees it: an entry that leads into a held directory names it by
// the descriptor that the child keeps (added to keep), any other entry stays as it is.
std::string childLibpath(const std::string& value, std::vector<int>& keep) {
    std::string out;
    std::string::size_type start = 0;
    while (start <= value.size()) {
        std::string::size_type end = value.find(';', start);
        if (end == std::string::npos)
            end = value.size();
        std::string entry = value.substr(start, end - start);
        std::string host;
        if (!entry.empty() && os2posix::mapPathExact(entry.c_str(), host) == NO_ERROR) {
            const int fd = os2posix::heldDescriptorOf(host);
            if (fd >= 0) {
                keep.push_back(fd);
                entry = host;
            }
        }
        if (!out.empty() || start > 0)
            out += ';';
        out += entry;
        start = end + 1;
    }
    return out;
}

// This process's environment with the extended library path in place of its own.
std::vector<std::string> childEnvironment(std::vector<int>& keep) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "BEGINLIBPATH=", 13) != 0 &&
            std::strncmp(*e, "ENDLIBPATH=", 11) != 0) {
            env.emplace_back(*e);
        }
    }
    const ExtLibpath& lp = libpath();
    if (!lp.begin.empty()) {
        env.push_back("BEGINLIBPATH=" + childLibpath(lp.begin, keep));
    }
    if (!lp.end.empty()) {
        env.push_back("ENDLIBPATH=" + childLibpath(lp.end, keep));
    }
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> ptrs;
    for (std::string& s : strings) {
        ptrs.push_back(&s[0]);
    }
    ptrs.push_back(nullptr);
    return ptrs;
}

// What the child starts: a host program, or the loader, by its descriptor.
struct Exec {
    int programFd = -1;    // the host program or the loader
    std::vector<int> keep; // descriptors that the started program must have open
};

// Runs in the forked child: only async-signal-safe calls. An exec failure goes back to the
// parent as errno over the close-on-exec pipe.
[[noreturn]] void execChild(int errPipe, pid_t parent, bool related, char* const argv[],
                            char* const envp[], const std::vector<int>& inherited,
                            const Exec& exec) {
    // The death signal follows the parent thread; this process has only one.
    if (related && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)) {
        _exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    os2posix::restoreIgnoredSignals();
    os2posix::closeOnExecAbove2(inherited);
    for (int fd : exec.keep) {
        fcntl(fd, F_SETFD, 0);
    }
    syscall(SYS_execveat, exec.programFd, "", argv, envp, AT_EMPTY_PATH);
    int err = errno;
    ssize_t ignored = write(errPipe, &err, sizeof err);
    (void)ignored;
    _exit(127);
}

// Starts the child and reports an exec failure synchronously: the pipe's write end closes on a
// successful exec, so the parent reads either nothing or the child's errno.
APIRET spawnChild(std::vector<std::string>& args, bool related, Exec& exec,
                  os2posix::SessionChild& child) {
    std::vector<std::string> env = childEnvironment(exec.keep);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return os2posix::errnoToOs2(errno);
    }
    const std::vector<int> inherited = os2posix::openDescriptorsAbove2();
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        execChild(fds[1], parent, related, argv.data(), envp.data(), inherited, exec);
    }
    int forkErr = errno;
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return os2posix::errnoToOs2(forkErr);
    }
    int execErr = 0;
    ssize_t got;
    do {
        got = read(fds[0], &execErr, sizeof execErr);
    } while (got < 0 && errno == EINTR);
    close(fds[0]);
    if (got == static_cast<ssize_t>(sizeof execErr)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return os2posix::errnoToOs2(execErr);
    }
    child.pid = pid;
    child.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return NO_ERROR;
}

APIRET checkRecord(const STARTDATA* psd, const ULONG* pidSession, const PID* ppid) {
    if (psd == nullptr || pidSession == nullptr || ppid == nullptr ||
        psd->Length != STARTDATA_LENGTH || psd->PgmName == nullptr ||
        (psd->Related != SSF_RELATED_INDEPENDENT && psd->Related != SSF_RELATED_CHILD)) {
        return ERROR_INVALID_PARAMETER;
    }
    // A session gets this process's environment; an environment block of its own is not
    // carried over.
    if (psd->Environment != nullptr) {
        return ERROR_NOT_SUPPORTED;
    }
    return NO_ERROR;
}

} // namespace

APIRET DosSetExtLIBPATH(PCSZ pszExtLIBPATH, ULONG flags) {
    if (pszExtLIBPATH == nullptr || pszExtLIBPATH[0] == '\0' ||
        (flags != BEGIN_LIBPATH && flags != END_LIBPATH)) {
        return ERROR_INVALID_PARAMETER;
    }
    ExtLibpath& lp = libpath();
    std::string dir = pszExtLIBPATH;
    if (flags == BEGIN_LIBPATH) {
        lp.begin = lp.begin.empty() ? dir : dir + ";" + lp.begin;
    } else {
        lp.end = lp.end.empty() ? dir : lp.end + ";" + dir;
    }
    return NO_ERROR;
}

APIRET DosStartSession(STARTDATA* psd, ULONG* pidSession, PID* ppid) {
    os2posix::forgetStartFailure();
    APIRET rc = checkRecord(psd, pidSession, ppid);
    if (rc != NO_ERROR) {
        return rc;
    }
    HQUEUE termQ = 0;
    if (psd->TermQ != nullptr) {
        termQ = os2posix::queueByName(reinterpret_cast<PCSZ>(psd->TermQ));
        if (termQ == 0) {
            return ERROR_QUE_NAME_NOT_EXIST;
        }
    }
    std::string path;
    Program program;
    rc = os2posix::mapPath(psd->PgmName, path);
    if (rc == NO_ERROR) {
        rc = openProgram(path, program);
    }
    if (rc == NO_ERROR) {
        rc = classifyProgram(program);
    }
    // The started program is the file opened here: a host program, and the loader of an OS/2
    // one, are executed through their descriptors; the loader gets the OS/2 program through the
    // descriptor of its directory, which the loader keeps open.
    std::vector<std::string> args;
    Exec exec;
    Program loader;
    const Program* host = &program;
    if (rc == NO_ERROR && program.kind == ProgramKind::Os2) {
        std::string loaderPath;
        rc = openLoader(loader, loaderPath);
        args.push_back(loaderPath);
        args.push_back(program.childPath());
        exec.keep.push_back(program.dirFd);
        host = &loader;
    } else if (rc == NO_ERROR) {
        args.push_back(path);
    }
    if (rc == NO_ERROR) {
        exec.programFd = host->fileFd;
        if (host->script) {
            exec.keep.push_back(host->fileFd); // the interpreter reads it as /dev/fd/N
        }
    }
    if (rc != NO_ERROR) {
        return rc;
    }
    const char* inputs = reinterpret_cast<const char*>(psd->PgmInputs);
    for (std::string& arg : splitArguments(inputs != nullptr ? inputs : "")) {
        args.push_back(std::move(arg));
    }
    os2posix::SessionChild child{nextSessionId, -1, -1};
    rc = spawnChild(args, psd->Related == SSF_RELATED_CHILD, exec, child);
    if (rc != NO_ERROR) {
        return rc;
    }
    ++nextSessionId;
    os2posix::queueWatchSession(termQ, child);
    *pidSession = child.sessionId;
    *ppid = static_cast<PID>(child.pid);
    return NO_ERROR;
}
