// The driver's please-wait sequence, call for call, for the tests and the X11 test program.
#pragma once

#include "platform/os2.h"

struct PleaseWait {
    HWND frame = 0;
    HWND client = 0;
    HPOINTER saved = 0;
};

inline constexpr const char* PLEASE_WAIT_TEXT = "Please wait while Tamsel unpacks itself...";

inline PleaseWait showPleaseWait() {
    PleaseWait w;
    ULONG flags = FCF_DLGBORDER | FCF_NOBYTEALIGN;
    w.frame = WinCreateStdWindow(HWND_DESKTOP, WS_ANIMATE, &flags, WC_STATIC, nullptr,
                                 SS_TEXT | DT_CENTER | DT_VCENTER, 0, 0, &w.client);
    WinSetWindowText(w.client, PLEASE_WAIT_TEXT);
    ULONG black = 0x000000, white = 0xFFFFFF;
    WinSetPresParam(w.client, PP_FOREGROUNDCOLOR, 4, &black);
    WinSetPresParam(w.client, PP_BACKGROUNDCOLOR, 4, &white);
    LONG cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    LONG cx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
    // Shown only now, with text and colours set. The position centres a 600 x 80 frame: on a 1024
    // x 768 screen x is (1024 - 600) / 2 = 212 and y is (768 - 80) / 2 = 344.
    WinSetWindowPos(w.frame, HWND_TOP, (cx - 600) / 2, (cy - 80) / 2, 600, 80,
                    SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE);
    // Saved before the wait pointer is set, or removePleaseWait would put that one back.
    w.saved = WinQueryPointer(HWND_DESKTOP);
    WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE));
    return w;
}

inline void removePleaseWait(const PleaseWait& w) {
    WinSetPointer(HWND_DESKTOP, w.saved);
    // The client goes with its frame, so w.client is no longer valid afterwards.
    WinDestroyWindow(w.frame);
}
