// The Presentation Manager calls for tests: each is logged, with the message boxes shown (see
// pm_record.h), and forwards to the POSIX backend.
#include "tests/doubles/pm_record.h"

#include <cstdio>

#include "platform/os2.h"
#include "platform/posix/os2posix.h"

namespace {

std::vector<std::string> calls;
std::vector<platwrap::PmMessageBoxInfo> boxes;

void record(const char* name) {
    calls.push_back(name);
}

void record(const char* name, unsigned long arg, bool hex) {
    char buf[64];
    std::snprintf(buf, sizeof buf, hex ? "%s(0x%lx)" : "%s(%lu)", name, arg);
    calls.push_back(buf);
}

} // namespace

namespace platwrap {

std::vector<std::string> pmCalls() {
    return calls;
}

std::vector<PmMessageBoxInfo> pmMessageBoxes() {
    return boxes;
}

void reset() {
    calls.clear();
    boxes.clear();
    os2posix::resetState();
}

} // namespace platwrap

HAB WinInitialize(ULONG flOptions) {
    record("WinInitialize");
    return os2posix::WinInitialize(flOptions);
}

HMQ WinCreateMsgQueue(HAB hab, LONG cmsg) {
    record("WinCreateMsgQueue");
    return os2posix::WinCreateMsgQueue(hab, cmsg);
}

BOOL WinDestroyMsgQueue(HMQ hmq) {
    record("WinDestroyMsgQueue");
    return os2posix::WinDestroyMsgQueue(hmq);
}

BOOL WinTerminate(HAB hab) {
    record("WinTerminate");
    return os2posix::WinTerminate(hab);
}

ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow,
                    ULONG flStyle) {
    record("WinMessageBox", flStyle, true);
    const ULONG result =
        os2posix::WinMessageBox(hwndParent, hwndOwner, pszText, pszCaption, idWindow, flStyle);
    platwrap::PmMessageBoxInfo box;
    box.parent = hwndParent;
    box.owner = hwndOwner;
    box.text = pszText ? pszText : "";
    box.caption = pszCaption ? pszCaption : "Error";
    box.id = idWindow;
    box.style = flStyle;
    box.result = result;
    boxes.push_back(box);
    return result;
}

HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, ULONG* pflCreateFlags, PCSZ pszClientClass,
                        PCSZ pszTitle, ULONG styleClient, HMODULE hmod, ULONG idResources,
                        HWND* phwndClient) {
    record("WinCreateStdWindow", pflCreateFlags ? *pflCreateFlags : 0, true);
    return os2posix::WinCreateStdWindow(hwndParent, flStyle, pflCreateFlags, pszClientClass,
                                        pszTitle, styleClient, hmod, idResources, phwndClient);
}

BOOL WinSetWindowText(HWND hwnd, PCSZ pszText) {
    record("WinSetWindowText");
    return os2posix::WinSetWindowText(hwnd, pszText);
}

BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam) {
    record("WinSetPresParam", id, false);
    return os2posix::WinSetPresParam(hwnd, id, cbParam, pbParam);
}

LONG WinQuerySysValue(HWND hwndDesktop, LONG iSysValue) {
    record("WinQuerySysValue", static_cast<unsigned long>(iSysValue), false);
    return os2posix::WinQuerySysValue(hwndDesktop, iSysValue);
}

BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
    record("WinSetWindowPos", fl, true);
    return os2posix::WinSetWindowPos(hwnd, hwndInsertBehind, x, y, cx, cy, fl);
}

BOOL WinDestroyWindow(HWND hwnd) {
    record("WinDestroyWindow");
    return os2posix::WinDestroyWindow(hwnd);
}

HPOINTER WinQueryPointer(HWND hwndDesktop) {
    record("WinQueryPointer");
    return os2posix::WinQueryPointer(hwndDesktop);
}

HPOINTER WinQuerySysPointer(HWND hwndDesktop, LONG iptr, BOOL fLoad) {
    record("WinQuerySysPointer", static_cast<unsigned long>(iptr), false);
    return os2posix::WinQuerySysPointer(hwndDesktop, iptr, fLoad);
}

BOOL WinSetPointer(HWND hwndDesktop, HPOINTER hptrNew) {
    record("WinSetPointer");
    return os2posix::WinSetPointer(hwndDesktop, hptrNew);
}
