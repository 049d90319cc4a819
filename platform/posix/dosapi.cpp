// The OS/2 control program calls under their C names: each forwards to the POSIX backend.
#include "platform/os2.h"
#include "platform/posix/os2posix.h"

// Hands each call to the function of the same name in os2posix and returns its code as it is;
// nothing is checked or stored here, so null pointers and bad handles reach the backend. The
// os2posix:: qualifier is essential: without it, DosClose(hFile) inside DosClose would call itself
// without end. Neighbouring arguments often share a type, like the four ULONGs from cbFile to
// fsOpenMode, so two swapped ones would still compile.
APIRET DosOpen(PCSZ pszFileName, HFILE* phf, ULONG* pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, PVOID peaop2) {
    return os2posix::DosOpen(pszFileName, phf, pulAction, cbFile, ulAttribute, fsOpenFlags,
                             fsOpenMode, peaop2);
}

// ib is signed, since a move from the current position or from the end may go backwards.
APIRET DosSetFilePtr(HFILE hFile, LONG ib, ULONG method, ULONG* ibActual) {
    return os2posix::DosSetFilePtr(hFile, ib, method, ibActual);
}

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

// hDir is the handle that DosFindFirst stored through phdir. pcFilenames works both ways: the
// number of entries wanted goes in, the number found comes out.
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

// pcbBuf also works both ways: it brings the size of pBuf and, when that is too small, takes back
// the size needed.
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

// element and wait are both plain integers side by side, so their order here needs care.
APIRET DosReadQueue(HQUEUE hq, REQUESTDATA* pRequest, ULONG* pcbData, PVOID* ppbuf, ULONG element,
                    BOOL32 wait, BYTE* ppriority, HEV hsem) {
    return os2posix::DosReadQueue(hq, pRequest, pcbData, ppbuf, element, wait, ppriority, hsem);
}

APIRET DosCloseQueue(HQUEUE hq) {
    return os2posix::DosCloseQueue(hq);
}
