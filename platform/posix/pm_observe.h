// The Presentation Manager state of the POSIX backend, for tests: the live windows with
// everything the calls set on them, the current pointer and the rendering chosen. The stub never
// includes this. The order of calls and the message boxes shown are the test wrapper's to log
// (tests/doubles/pm_record.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os2.h"

namespace os2posix {

// One frame window and its client, as WinCreateStdWindow and the later calls left them.
// Positions are OS/2 coordinates: x from the left, y from the bottom of the screen.
struct PmWindowInfo {
    HWND frame = 0;
    HWND client = 0; // 0 when it was created without a client or the client was destroyed
    HWND parent = 0;
    ULONG frameStyle = 0;
    ULONG createFlags = 0;
    std::uintptr_t clientClass = 0; // the class argument as a number (WC_STATIC: 0xFFFF0005)
    ULONG clientStyle = 0;
    HMODULE module = 0;
    ULONG resourceId = 0;
    std::string title;
    std::string text; // the client's text
    bool hasForeground = false;
    ULONG foreground = 0; // RGB
    bool hasBackground = false;
    ULONG background = 0; // RGB
    LONG x = 0, y = 0, cx = 0, cy = 0;
    HWND insertBehind = 0; // the last z-order target given with SWP_ZORDER
    bool visible = false;
    bool active = false;
};

std::vector<PmWindowInfo> pmObserveWindows(); // in creation order
HPOINTER pmObservePointer();                  // the current pointer
// "terminal" or "x11" once chosen, "" before the first call that needs a rendering.
std::string pmObserveRendering();
// Destroys every window and forgets all state and the rendering choice, as after a fresh start;
// part of HostResetState.
void pmReset();

} // namespace os2posix
