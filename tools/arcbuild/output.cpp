#include "tools/arcbuild/output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/common/cli.h"

namespace arcbuild {

namespace {

// The temporary's name while it exists, for the signal handler; empty otherwise.
char pendingName[4096];
volatile sig_atomic_t pending = 0;

extern "C" void onSignal(int sig) {
    if (pending)
        unlink(pendingName);
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void forget(bool removeIt) {
    if (removeIt && pending)
        unlink(pendingName);
    pending = 0;
}

} // namespace

void removeTemporaryOnSignal() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

bool writeAtomically(const std::string& path, mode_t mode, const Writer& writer,
                     std::string& error) {
    const std::string temp = directoryOf(path) + "/." + baseName(path) + ".arcbuild-XXXXXX";
    if (temp.size() >= sizeof pendingName) {
        error = "name too long";
        return false;
    }
    std::memcpy(pendingName, temp.c_str(), temp.size() + 1);
    // The name is known to the handler before the file exists, so no signal can strand it.
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &old);
    const int fd = mkstemp(pendingName);
    pending = fd >= 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (fd < 0) {
        error = cli::withHostError("cannot be created", errno);
        return false;
    }
    std::string why;
    if (!writer(fd, why)) {
        close(fd);
        forget(true);
        error = why;
        return false;
    }
    const bool ok = fchmod(fd, mode) == 0 && fsync(fd) == 0;
    const int err = errno;
    if (close(fd) != 0 || !ok) {
        forget(true);
        error = cli::withHostError("cannot be written", ok ? errno : err);
        return false;
    }
    sigprocmask(SIG_BLOCK, &block, &old);
    const bool renamed = rename(pendingName, path.c_str()) == 0;
    const int renameErr = errno;
    forget(!renamed);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (!renamed) {
        error = cli::withHostError("cannot be replaced", renameErr);
        return false;
    }
    return true;
}

} // namespace arcbuild
