// The Presentation Manager calls under their C names: each forwards to the POSIX backend.
#include "platform/os2.h"
#include "platform/posix/os2posix.h"

// Gives a program the global entry points for windows, pointers and message boxes, holding no
// state and checking nothing: arguments go through unchanged, null pointers included, and the
// result comes straight back. The os2posix:: qualifier is essential, since without it a function
// here would find its own name and call itself without end.
HAB WinInitialize(ULONG flOptions) {
    return os2posix::WinInitialize(flOptions);
}

HMQ WinCreateMsgQueue(HAB hab, LONG cmsg) {
    return os2posix::WinCreateMsgQueue(hab, cmsg);
}

BOOL WinDestroyMsgQueue(HMQ hmq) {
    return os2posix::WinDestroyMsgQueue(hmq);
}

BOOL WinTerminate(HAB hab) {
    return os2posix::WinTerminate(hab);
}

ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow,
                    ULONG flStyle) {
    return os2posix::WinMessageBox(hwndParent, hwndOwner, pszText, pszCaption, idWindow, flStyle);
}

// Two handles come back: the frame as the result, the client through phwndClient, which is passed
// on as a pointer and never read or written here.
HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, ULONG* pflCreateFlags, PCSZ pszClientClass,
                        PCSZ pszTitle, ULONG styleClient, HMODULE hmod, ULONG idResources,
                        HWND* phwndClient) {
    return os2posix::WinCreateStdWindow(hwndParent, flStyle, pflCreateFlags, pszClientClass,
                                        pszTitle, styleClient, hmod, idResources, phwndClient);
}

BOOL WinSetWindowText(HWND hwnd, PCSZ pszText) {
    return os2posix::WinSetWindowText(hwnd, pszText);
}

// pbParam is untyped, so cbParam has to carry its size in bytes.
BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam) {
    return os2posix::WinSetPresParam(hwnd, id, cbParam, pbParam);
}

LONG WinQuerySysValue(HWND hwndDesktop, LONG iSysValue) {
    return os2posix::WinQuerySysValue(hwndDesktop, iSysValue);
}

// Presentation Manager measures y upwards from the parent's bottom edge; no flip to top-down
// coordinates happens at this level.
BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
    return os2posix::WinSetWindowPos(hwnd, hwndInsertBehind, x, y, cx, cy, fl);
}

BOOL WinDestroyWindow(HWND hwnd) {
    return os2posix::WinDestroyWindow(hwnd);
}

HPOINTER WinQueryPointer(HWND hwndDesktop) {
    return os2posix::WinQueryPointer(hwndDesktop);
}

HPOINTER WinQuerySysPointer(HWND hwndDesktop, LONG iptr, BOOL fLoad) {
    return os2posix::WinQuerySysPointer(hwndDesktop, iptr, fLoad);
}

BOOL WinSetPointer(HWND hwndDesktop, HPOINTER hptrNew) {
    return os2posix::WinSetPointer(hwndDesktop, hptrNew);
}
