// The please-wait window shown while the installer is unpacked or the package checked: a hidden
// dialog-bordered frame with a centred static text, black on white, 600 x 80 pixels in the middle
// of the screen, with the wait pointer. No message loop runs; the window is shown and removed
// directly.
#include "stub/stub.h"

namespace {

constexpr LONG WINDOW_WIDTH = 600;
constexpr LONG WINDOW_HEIGHT = 80;
constexpr ULONG TEXT_COLOUR = 0x000000;       // black
constexpr ULONG BACKGROUND_COLOUR = 0xFFFFFF; // white

} // namespace

void showPleaseWait(PleaseWaitWindow& window, const char* text) {
    ULONG frameFlags = FCF_DLGBORDER | FCF_NOBYTEALIGN;
    window.client = 0;
    window.frame = WinCreateStdWindow(HWND_DESKTOP, WS_ANIMATE, &frameFlags, WC_STATIC, nullptr,
                                      SS_TEXT | DT_CENTER | DT_VCENTER, 0, 0, &window.client);
    WinSetWindowText(window.client, text);
    ULONG foreground = TEXT_COLOUR;
    ULONG background = BACKGROUND_COLOUR;
    WinSetPresParam(window.client, PP_FOREGROUNDCOLOR, sizeof foreground, &foreground);
    WinSetPresParam(window.client, PP_BACKGROUNDCOLOR, sizeof background, &background);

    LONG screenHeight = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    LONG screenWidth = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
    WinSetWindowPos(window.frame, HWND_TOP, (screenWidth - WINDOW_WIDTH) / 2,
                    (screenHeight - WINDOW_HEIGHT) / 2, WINDOW_WIDTH, WINDOW_HEIGHT,
                    SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE);

    window.savedPointer = WinQueryPointer(HWND_DESKTOP);
    WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE));
}

void hidePleaseWait(const PleaseWaitWindow& window) {
    WinSetPointer(HWND_DESKTOP, window.savedPointer);
    WinDestroyWindow(window.frame);
}
