// The signals that end a run from outside: SIGINT, SIGTERM, SIGHUP, SIGQUIT, and the ones
// that end a process by default but that nothing here uses (SIGUSR1, SIGUSR2, SIGALRM,
// SIGVTALRM, SIGPROF). The handler only records the signal and writes a byte to a pipe (both
// async-signal-safe), so a wait in poll wakes for it and the main path decides what to do.
// SIGPIPE and SIGXFSZ are ignored: a closed pipe and a file size limit then show as the
// failing write they come from. A started session gets their earlier dispositions back.
#include "platform/posix/signals.h"

#include "platform/posix/errors.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

const int CAUGHT[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                      SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};
const int IGNORED[] = {SIGPIPE, SIGXFSZ};
struct sigaction ignoredBefore[sizeof IGNORED / sizeof IGNORED[0]];
bool ignoring = false;

volatile std::sig_atomic_t lastSignal = 0;
int wakePipe[2] = {-1, -1};

extern "C" void recordSignal(int signal) {
    int savedErrno = errno;
    lastSignal = signal;
    const char byte = 1;
    ssize_t ignored = write(wakePipe[1], &byte, 1); // a full pipe has a wake-up already
    (void)ignored;
    errno = savedErrno;
}

} // namespace

using namespace os2posix;

APIRET HostCatchSignals() {
    if (wakePipe[0] < 0 && pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return errnoToOs2(errno);
    }
    struct sigaction action {};
    action.sa_handler = recordSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : CAUGHT) {
        sigaddset(&action.sa_mask, signal);
    }
    action.sa_flags = SA_RESTART;
    for (int signal : CAUGHT) {
        if (sigaction(signal, &action, nullptr) != 0) {
            return ERROR_INVALID_PARAMETER;
        }
    }
    // Every call ignores them (whatever changed them since), but only the first learns what a
    // session gets back: later calls would find the ignoring of their own.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (std::size_t i = 0; i < sizeof IGNORED / sizeof IGNORED[0]; ++i) {
        if (sigaction(IGNORED[i], &ignore, ignoring ? nullptr : &ignoredBefore[i]) != 0) {
            return ERROR_INVALID_PARAMETER;
        }
    }
    ignoring = true;
    return NO_ERROR;
}

ULONG HostCaughtSignal() {
    return static_cast<ULONG>(lastSignal);
}

APIRET HostSignalSession(PID pid, ULONG signal) {
    if (pid == 0 || static_cast<pid_t>(pid) < 0 || signal == 0 || signal >= 65) {
        return ERROR_INVALID_PARAMETER;
    }
    if (kill(static_cast<pid_t>(pid), static_cast<int>(signal)) != 0) {
        return errno == ESRCH ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED;
    }
    return NO_ERROR;
}

namespace os2posix {

void restoreIgnoredSignals() {
    if (!ignoring) {
        return;
    }
    for (std::size_t i = 0; i < sizeof IGNORED / sizeof IGNORED[0]; ++i) {
        sigaction(IGNORED[i], &ignoredBefore[i], nullptr);
    }
}

int signalWakeFd() {
    return wakePipe[0];
}

bool takeSignalWake() {
    if (wakePipe[0] < 0) {
        return false;
    }
    bool any = false;
    char buffer[64];
    while (read(wakePipe[0], buffer, sizeof buffer) > 0) {
        any = true;
    }
    return any;
}

} // namespace os2posix
