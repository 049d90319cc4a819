// A small program that calls the window API as the stub's driver does, for the X11 tests and
// the screenshot script:
//   pm_x11_helper wait READY GO   shows the please-wait window, writes READY (the rendering and
//                                 the screen size), waits until GO exists, then removes it
//   pm_x11_helper box TEXT        shows the error box with TEXT and prints what it returned
//   pm_x11_helper change READY GO TEXT
//                                 as wait, but gives the window TEXT before removing it
// The exit status is WinTerminate's, as in the stub.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/os2.h"
#include "platform/posix/pm_observe.h"
#include "tests/pm/pleasewait.h"

namespace {

void waitFor(const char* path) {
    for (int i = 0; i < 3000 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s wait READY GO | change READY GO TEXT | box TEXT\n",
                     argv[0]);
        return 2;
    }
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    const bool change = std::strcmp(argv[1], "change") == 0 && argc == 5;
    if ((std::strcmp(argv[1], "wait") == 0 && argc == 4) || change) {
        PleaseWait w = showPleaseWait();
        std::string ready = std::string(argv[2]) + ".tmp";
        std::ofstream(ready) << os2posix::pmObserveRendering() << ' '
                             << WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN) << ' '
                             << WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN) << '\n';
        std::filesystem::rename(ready, argv[2]);
        waitFor(argv[3]);
        if (change)
            WinSetWindowText(w.client, argv[4]);
        removePleaseWait(w);
    } else if (std::strcmp(argv[1], "box") == 0) {
        ULONG r = WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, argv[2], "Tamsel: Error", 1,
                                MB_OK | MB_ERROR | MB_MOVEABLE);
        std::printf("%lu\n", static_cast<unsigned long>(r));
    }
    WinDestroyMsgQueue(hmq);
    return static_cast<int>(WinTerminate(hab));
}
