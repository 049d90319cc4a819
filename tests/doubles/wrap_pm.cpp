// The Presentation Manager calls for tests: each is logged, with the message boxes shown (see
// pm_record.h), and then made by the backend.
#include "tests/doubles/pm_record.h"

#include <cstdio>

#include "platform/os2.h"
#include "platform/testing.h"
#include "tests/doubles/wrap.h"

namespace {

// Records Presentation Manager calls and passes them on. Each wrapper first appends an entry to
// the call log, with one flag or index value where that tells more, then hands its arguments
// unchanged to the __real_ function and returns that result. Message boxes are also kept as
// records with their texts and answer. Tests read both vectors through pmCalls and pmMessageBoxes
// and empty them with reset; entries pile up across tests until then. The vectors have no lock, so
// calls must come one at a time.
std::vector<std::string> calls;
std::vector<platwrap::PmMessageBoxInfo> boxes;

void record(const char* name) {
    calls.push_back(name);
}

// The number becomes part of the logged string, so tests compare the whole text: a flag value of
// 0x8b for WinSetWindowPos gives "WinSetWindowPos(0x8b)", an id of 5 for WinSetPresParam gives
// "WinSetPresParam(5)".
void record(const char* name, unsigned long arg, bool hex) {
    char buf[64];
    std::snprintf(buf, sizeof buf, hex ? "%s(0x%lx)" : "%s(%lu)", name, arg);
    calls.push_back(buf);
}

} // namespace

namespace platwrap {

// Returned by value: the caller's copy neither grows with later calls nor empties on reset.
std::vector<std::string> pmCalls() {
    return calls;
}

std::vector<PmMessageBoxInfo> pmMessageBoxes() {
    return boxes;
}

void reset() {
    calls.clear();
    boxes.clear();
    HostResetState();
}

} // namespace platwrap

// With the linker's --wrap option, calls to WinInitialize land in __wrap_WinInitialize, and
// __real_WinInitialize names the wrapped function.
OS2_DOUBLE(WinInitialize);
HAB __wrap_WinInitialize(ULONG flOptions) {
    record("WinInitialize");
    return __real_WinInitialize(flOptions);
}

OS2_DOUBLE(WinCreateMsgQueue);
HMQ __wrap_WinCreateMsgQueue(HAB hab, LONG cmsg) {
    record("WinCreateMsgQueue");
    return __real_WinCreateMsgQueue(hab, cmsg);
}

OS2_DOUBLE(WinDestroyMsgQueue);
BOOL __wrap_WinDestroyMsgQueue(HMQ hmq) {
    record("WinDestroyMsgQueue");
    return __real_WinDestroyMsgQueue(hmq);
}

OS2_DOUBLE(WinTerminate);
BOOL __wrap_WinTerminate(HAB hab) {
    record("WinTerminate");
    return __real_WinTerminate(hab);
}

OS2_DOUBLE(WinMessageBox);
ULONG __wrap_WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption,
                           ULONG idWindow, ULONG flStyle) {
    // The call is logged before the box is shown, but its record follows afterwards, because the
    // result is known only then.
    record("WinMessageBox", flStyle, true);
    const ULONG result =
        __real_WinMessageBox(hwndParent, hwndOwner, pszText, pszCaption, idWindow, flStyle);
    platwrap::PmMessageBoxInfo box;
    box.parent = hwndParent;
    box.owner = hwndOwner;
    // A std::string must not be built from a null pointer, so a missing text is kept as an empty
    // one.
    box.text = pszText ? pszText : "";
    // Without a caption, Presentation Manager titles the box "Error", so the record shows that
    // title.
    box.caption = pszCaption ? pszCaption : "Error";
    box.id = idWindow;
    box.style = flStyle;
    box.result = result;
    boxes.push_back(box);
    return result;
}

OS2_DOUBLE(WinCreateStdWindow);
HWND __wrap_WinCreateStdWindow(HWND hwndParent, ULONG flStyle, ULONG* pflCreateFlags,
                               PCSZ pszClientClass, PCSZ pszTitle, ULONG styleClient, HMODULE hmod,
                               ULONG idResources, HWND* phwndClient) {
    // The flags arrive through a pointer; a null one is logged as 0x0.
    record("WinCreateStdWindow", pflCreateFlags ? *pflCreateFlags : 0, true);
    return __real_WinCreateStdWindow(hwndParent, flStyle, pflCreateFlags, pszClientClass, pszTitle,
                                     styleClient, hmod, idResources, phwndClient);
}

OS2_DOUBLE(WinSetWindowText);
BOOL __wrap_WinSetWindowText(HWND hwnd, PCSZ pszText) {
    record("WinSetWindowText");
    return __real_WinSetWindowText(hwnd, pszText);
}

OS2_DOUBLE(WinSetPresParam);
BOOL __wrap_WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam) {
    record("WinSetPresParam", id, false);
    return __real_WinSetPresParam(hwnd, id, cbParam, pbParam);
}

OS2_DOUBLE(WinQuerySysValue);
LONG __wrap_WinQuerySysValue(HWND hwndDesktop, LONG iSysValue) {
    record("WinQuerySysValue", static_cast<unsigned long>(iSysValue), false);
    return __real_WinQuerySysValue(hwndDesktop, iSysValue);
}

OS2_DOUBLE(WinSetWindowPos);
BOOL __wrap_WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy,
                            ULONG fl) {
    record("WinSetWindowPos", fl, true);
    return __real_WinSetWindowPos(hwnd, hwndInsertBehind, x, y, cx, cy, fl);
}

OS2_DOUBLE(WinDestroyWindow);
BOOL __wrap_WinDestroyWindow(HWND hwnd) {
    record("WinDestroyWindow");
    return __real_WinDestroyWindow(hwnd);
}

OS2_DOUBLE(WinQueryPointer);
HPOINTER __wrap_WinQueryPointer(HWND hwndDesktop) {
    record("WinQueryPointer");
    return __real_WinQueryPointer(hwndDesktop);
}

OS2_DOUBLE(WinQuerySysPointer);
HPOINTER __wrap_WinQuerySysPointer(HWND hwndDesktop, LONG iptr, BOOL fLoad) {
    record("WinQuerySysPointer", static_cast<unsigned long>(iptr), false);
    return __real_WinQuerySysPointer(hwndDesktop, iptr, fLoad);
}

OS2_DOUBLE(WinSetPointer);
BOOL __wrap_WinSetPointer(HWND hwndDesktop, HPOINTER hptrNew) {
    record("WinSetPointer");
    return __real_WinSetPointer(hwndDesktop, hptrNew);
}
