// An installer that stays running until the test lets it go, so that a test can act while the
// stub waits for it. Started through OS2_LX_LOADER like the stand-in: argv[1] is the OS/2
// program's host path, argv[2..] its arguments.
//
// It writes its process id to BLOCKER_READY (through a rename, so the file is whole once it
// exists), then polls for BLOCKER_RELEASE. Once that exists it execs BLOCKER_THEN with its own
// arguments (the stand-in, which then writes its record) or, without BLOCKER_THEN, exits 0.
// Nobody releasing it within a minute makes it exit 3, so it never outlives a broken test for
// long. With BLOCKER_IGNORE set to a signal number it ignores that signal.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr int TIMED_OUT = 3;
constexpr auto PATIENCE = std::chrono::seconds(60);

bool announce(const char* readyPath) {
    std::string temporary = std::string(readyPath) + ".part";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << ::getpid() << '\n';
        if (!out) {
            return false;
        }
    }
    return std::rename(temporary.c_str(), readyPath) == 0;
}

bool awaitRelease(const char* releasePath) {
    auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (::access(releasePath, F_OK) != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

int main(int, char** argv) {
    // A test sends signals to crash it; a handler of the runtime's (a sanitizer's) must not
    // turn that into a report and an exit of its own.
    for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) {
        std::signal(sig, SIG_DFL);
    }
    if (const char* ignore = std::getenv("BLOCKER_IGNORE")) {
        std::signal(std::atoi(ignore), SIG_IGN);
    }
    const char* ready = std::getenv("BLOCKER_READY");
    const char* release = std::getenv("BLOCKER_RELEASE");
    if (ready == nullptr || release == nullptr || !announce(ready)) {
        std::fprintf(stderr, "installer_blocker: BLOCKER_READY and BLOCKER_RELEASE needed\n");
        return 2;
    }
    if (!awaitRelease(release)) {
        return TIMED_OUT;
    }
    if (const char* then = std::getenv("BLOCKER_THEN")) {
        argv[0] = const_cast<char*>(then);
        ::execv(then, argv);
        std::perror("installer_blocker: exec");
        return 2;
    }
    return 0;
}
