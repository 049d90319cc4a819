#include "tools/common/unfinished.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace unfinished {

namespace {

// The signals that end a program from outside and leave it time to clean up.
const int TERMINATING[] = {SIGINT, SIGTERM, SIGHUP};

// The file's name while it is being written, for the handler.
char name[4096];
volatile sig_atomic_t watched = 0;

extern "C" void onSignal(int sig) {
    if (watched)
        unlink(name);
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

void removeOnSignal() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : TERMINATING)
        sigaction(sig, &sa, nullptr);
}

SignalsHeld::SignalsHeld() {
    sigset_t block;
    sigemptyset(&block);
    for (int sig : TERMINATING)
        sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &old);
}

SignalsHeld::~SignalsHeld() {
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void begin(const std::string& path) {
    // Cleared before the copy and set after it, so that a signal arriving in between never unlinks
    // a half-copied name.
    watched = 0;
    if (path.size() >= sizeof name)
        return;
    std::memcpy(name, path.c_str(), path.size() + 1);
    watched = 1;
}

void end(bool removeIt) {
    if (removeIt && watched)
        unlink(name);
    watched = 0;
}

} // namespace unfinished
