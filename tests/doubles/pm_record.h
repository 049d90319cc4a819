// What the test wrapper of the Presentation Manager calls (platform_wrap) saw of them: their
// order and the message boxes shown. The live windows and the pointer are the backend's own
// state (platform/posix/pm_observe.h).
#pragma once

#include <string>
#include <vector>

#include "platform/os2.h"

namespace platwrap {

// One WinMessageBox call and what it returned.
struct PmMessageBoxInfo {
    HWND parent = 0;
    HWND owner = 0;
    std::string text;
    std::string caption;
    ULONG id = 0;
    ULONG style = 0;
    ULONG result = 0;
};

// One entry per Win* call in order, its name and the arguments that decide its effect, e.g.
// "WinQuerySysValue(21)" or "WinSetWindowPos(0x8b)".
std::vector<std::string> pmCalls();
std::vector<PmMessageBoxInfo> pmMessageBoxes();

// Forgets what was logged and resets the backend's state (HostResetState).
void reset();

} // namespace platwrap
