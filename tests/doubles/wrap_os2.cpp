// The OS/2 services for tests: each forwards to the POSIX backend; the Presentation Manager
// calls are also logged, with the message boxes they showed (see pm_record.h).
#include "tests/doubles/pm_record.h"

#include <cstdio>

#include "platform/os2.h"
#include "platform/posix/os2posix.h"

namespace {

// Shared by the whole program and growing until platwrap::reset, so a test that compares the full
// list has to reset first.
std::vector<std::string> calls;
std::vector<platwrap::PmMessageBoxInfo> boxes;

// For calls whose arguments are left out of the log: the entry is the bare name.
void record(const char* name) {
    calls.push_back(name);
}

// Adds one argument, in hexadecimal for flag words and in decimal for indexes and ids: 0x8b with
// hex set gives "WinSetWindowPos(0x8b)", 21 without it "WinQuerySysValue(21)".
void record(const char* name, unsigned long arg, bool hex) {
    char buf[64];
    // The buffer limits an entry to 63 characters. The longest names logged here have 18, which
    // leaves room for any 64-bit number.
    std::snprintf(buf, sizeof buf, hex ? "%s(0x%lx)" : "%s(%lu)", name, arg);
    calls.push_back(buf);
}

} // namespace

namespace platwrap {

// Returns a copy, so a list taken earlier does not change with later calls or a reset.
std::vector<std::string> pmCalls() {
    return calls;
}

std::vector<PmMessageBoxInfo> pmMessageBoxes() {
    return boxes;
}

// Clears the log and the backend together. Otherwise windows of an earlier test could outlive the
// entries that explain them.
void reset() {
    calls.clear();
    boxes.clear();
    os2posix::resetState();
}

} // namespace platwrap

// The wrappers define the public names in the global namespace, while the backend has the same
// names in os2posix. The Dos calls are passed on without an entry, so file and queue work does not
// show up between the Win entries.
APIRET DosOpen(PCSZ pszFileName, HFILE* phf, ULONG* pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, PVOID peaop2) {
    // The qualifier is essential: a plain DosOpen would call this function again without end.
    return os2posix::DosOpen(pszFileName, phf, pulAction, cbFile, ulAttribute, fsOpenFlags,
                             fsOpenMode, peaop2);
}

APIRET DosSetFilePtr(HFILE hFile, LONG ib, ULONG method, ULONG* ibActual) {
    return os2posix::DosSetFilePtr(hFile, ib, method, ibActual);
}

// The return code and the count stored through pcbActual come from the backend and reach the
// caller unchanged.
APIRET DosRead(HFILE hFile, PVOID pBuffer, ULONG cbRead, ULONG* pcbActual) {
    return os2posix::DosRead(hFile, pBuffer, cbRead, pcbActual);
}

APIRET DosClose(HFILE hFile) {
    return os2posix::DosClose(hFile);
}

APIRET DosQueryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf) {
    return os2posix::DosQueryPathInfo(pszPathName, ulInfoLevel, pInfoBuf, cbInfoBuf);
}

APIRET DosDelete(PCSZ pszFile) {
    return os2posix::DosDelete(pszFile);
}

APIRET DosFindFirst(PCSZ pszFileSpec, HDIR* phdir, ULONG flAttribute, PVOID pfindbuf, ULONG cbBuf,
                    ULONG* pcFileNames, ULONG ulInfoLevel) {
    return os2posix::DosFindFirst(pszFileSpec, phdir, flAttribute, pfindbuf, cbBuf, pcFileNames,
                                  ulInfoLevel);
}

APIRET DosFindNext(HDIR hDir, PVOID pfindbuf, ULONG cbfindbuf, ULONG* pcFilenames) {
    return os2posix::DosFindNext(hDir, pfindbuf, cbfindbuf, pcFilenames);
}

APIRET DosFindClose(HDIR hDir) {
    return os2posix::DosFindClose(hDir);
}

APIRET DosSetDefaultDisk(ULONG disknum) {
    return os2posix::DosSetDefaultDisk(disknum);
}

APIRET DosSetCurrentDir(PCSZ pszDir) {
    return os2posix::DosSetCurrentDir(pszDir);
}

APIRET DosQueryCurrentDisk(ULONG* pdisknum, ULONG* plogical) {
    return os2posix::DosQueryCurrentDisk(pdisknum, plogical);
}

APIRET DosQueryCurrentDir(ULONG disknum, PBYTE pBuf, ULONG* pcbBuf) {
    return os2posix::DosQueryCurrentDir(disknum, pBuf, pcbBuf);
}

APIRET DosCreateDir(PCSZ pszDirName, PVOID peaop2) {
    return os2posix::DosCreateDir(pszDirName, peaop2);
}

APIRET DosDeleteDir(PCSZ pszDir) {
    return os2posix::DosDeleteDir(pszDir);
}

APIRET DosGetInfoBlocks(TIB** pptib, PIB** pppib) {
    return os2posix::DosGetInfoBlocks(pptib, pppib);
}

APIRET DosQueryModuleName(HMODULE hmod, ULONG ulNameLength, PCHAR pNameBuf) {
    return os2posix::DosQueryModuleName(hmod, ulNameLength, pNameBuf);
}

APIRET DosScanEnv(PCSZ pszName, PCSZ* ppszValue) {
    return os2posix::DosScanEnv(pszName, ppszValue);
}

APIRET DosSetExtLIBPATH(PCSZ pszExtLIBPATH, ULONG flags) {
    return os2posix::DosSetExtLIBPATH(pszExtLIBPATH, flags);
}

APIRET DosStartSession(STARTDATA* psd, ULONG* pidSession, PID* ppid) {
    return os2posix::DosStartSession(psd, pidSession, ppid);
}

APIRET DosCreateQueue(HQUEUE* phq, ULONG priority, PCSZ pszName) {
    return os2posix::DosCreateQueue(phq, priority, pszName);
}

APIRET DosOpenQueue(PID* ppid, HQUEUE* phq, PCSZ pszName) {
    return os2posix::DosOpenQueue(ppid, phq, pszName);
}

APIRET DosReadQueue(HQUEUE hq, REQUESTDATA* pRequest, ULONG* pcbData, PVOID* ppbuf, ULONG element,
                    BOOL32 wait, BYTE* ppriority, HEV hsem) {
    return os2posix::DosReadQueue(hq, pRequest, pcbData, ppbuf, element, wait, ppriority, hsem);
}

APIRET DosCloseQueue(HQUEUE hq) {
    return os2posix::DosCloseQueue(hq);
}

HAB WinInitialize(ULONG flOptions) {
    // The entry is made before the backend is called, here and in the other Win wrappers, so a
    // call that fails is logged too.
    record("WinInitialize");
    return os2posix::WinInitialize(flOptions);
}

// The queue size cmsg is not logged, so calls with different sizes give the same entry.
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
    // The box is recorded after the backend returns, because its result is part of the record. The
    // entry in calls is already there by then.
    const ULONG result =
        os2posix::WinMessageBox(hwndParent, hwndOwner, pszText, pszCaption, idWindow, flStyle);
    platwrap::PmMessageBoxInfo box;
    box.parent = hwndParent;
    box.owner = hwndOwner;
    // A std::string must not be built from a null pointer. Null text becomes empty, and a null
    // caption is recorded as "Error", which keeps it apart from an empty one.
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
    // The flags arrive through a pointer and are read before the backend gets it, so the log shows
    // what the caller passed. A null pointer is logged as 0x0, just like flags of zero.
    record("WinCreateStdWindow", pflCreateFlags ? *pflCreateFlags : 0, true);
    return os2posix::WinCreateStdWindow(hwndParent, flStyle, pflCreateFlags, pszClientClass,
                                        pszTitle, styleClient, hmod, idResources, phwndClient);
}

BOOL WinSetWindowText(HWND hwnd, PCSZ pszText) {
    // The text is not part of the entry. The log shows that a title was set and when, not which.
    record("WinSetWindowText");
    return os2posix::WinSetWindowText(hwnd, pszText);
}

BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam) {
    // Only the id of the parameter is logged, in decimal. Its size and data go to the backend
    // alone.
    record("WinSetPresParam", id, false);
    return os2posix::WinSetPresParam(hwnd, id, cbParam, pbParam);
}

LONG WinQuerySysValue(HWND hwndDesktop, LONG iSysValue) {
    // The cast fits the unsigned format. A negative index would appear as a large positive number.
    record("WinQuerySysValue", static_cast<unsigned long>(iSysValue), false);
    return os2posix::WinQuerySysValue(hwndDesktop, iSysValue);
}

BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
    // Only the flags are logged, so two moves to different places with the same flags give equal
    // entries.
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
    // The entry names the pointer asked for by its index. fLoad is passed on but not logged.
    record("WinQuerySysPointer", static_cast<unsigned long>(iptr), false);
    return os2posix::WinQuerySysPointer(hwndDesktop, iptr, fLoad);
}

BOOL WinSetPointer(HWND hwndDesktop, HPOINTER hptrNew) {
    // The handle is left out, so setting the wait pointer and restoring the old one look the same
    // in the log.
    record("WinSetPointer");
    return os2posix::WinSetPointer(hwndDesktop, hptrNew);
}

// Passed on without an entry, like the Dos calls, so reading the profile does not change the
// sequence a test expects from pmCalls.
ULONG PrfQueryProfileString(HINI hini, PCSZ pszApp, PCSZ pszKey, PCSZ pszDefault, PVOID pBuffer,
                            ULONG cchBufferMax) {
    return os2posix::PrfQueryProfileString(hini, pszApp, pszKey, pszDefault, pBuffer, cchBufferMax);
}
