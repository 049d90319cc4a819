// The POSIX backend's implementation of every C-named operation of the platform interface, one
// for one with the same signature. The C names (dosapi.cpp, pmapi.cpp, prfapi.cpp, rtapi.cpp)
// forward here, so that a test double can take the C names and still reach the real behaviour.
#pragma once

#include <cstdint>

#include "platform/os2.h"
#include "platform/rtfile.h"
#include "platform/trusted.h"

namespace os2posix {

APIRET DosOpen(PCSZ pszFileName, HFILE* phf, ULONG* pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, PVOID peaop2);
APIRET DosSetFilePtr(HFILE hFile, LONG ib, ULONG method, ULONG* ibActual);
APIRET DosRead(HFILE hFile, PVOID pBuffer, ULONG cbRead, ULONG* pcbActual);
APIRET DosClose(HFILE hFile);
APIRET DosQueryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf);
APIRET DosDelete(PCSZ pszFile);
APIRET DosFindFirst(PCSZ pszFileSpec, HDIR* phdir, ULONG flAttribute, PVOID pfindbuf, ULONG cbBuf,
                    ULONG* pcFileNames, ULONG ulInfoLevel);
APIRET DosFindNext(HDIR hDir, PVOID pfindbuf, ULONG cbfindbuf, ULONG* pcFilenames);
APIRET DosFindClose(HDIR hDir);
APIRET DosSetDefaultDisk(ULONG disknum);
APIRET DosSetCurrentDir(PCSZ pszDir);
APIRET DosQueryCurrentDisk(ULONG* pdisknum, ULONG* plogical);
APIRET DosQueryCurrentDir(ULONG disknum, PBYTE pBuf, ULONG* pcbBuf);
APIRET DosCreateDir(PCSZ pszDirName, PVOID peaop2);
APIRET DosDeleteDir(PCSZ pszDir);
APIRET DosGetInfoBlocks(TIB** pptib, PIB** pppib);
APIRET DosQueryModuleName(HMODULE hmod, ULONG ulNameLength, PCHAR pNameBuf);
APIRET DosScanEnv(PCSZ pszName, PCSZ* ppszValue);
APIRET DosSetExtLIBPATH(PCSZ pszExtLIBPATH, ULONG flags);
APIRET DosStartSession(STARTDATA* psd, ULONG* pidSession, PID* ppid);
APIRET DosCreateQueue(HQUEUE* phq, ULONG priority, PCSZ pszName);
APIRET DosOpenQueue(PID* ppid, HQUEUE* phq, PCSZ pszName);
APIRET DosReadQueue(HQUEUE hq, REQUESTDATA* pRequest, ULONG* pcbData, PVOID* ppbuf, ULONG element,
                    BOOL32 wait, BYTE* ppriority, HEV hsem);
APIRET DosCloseQueue(HQUEUE hq);
HAB WinInitialize(ULONG flOptions);
HMQ WinCreateMsgQueue(HAB hab, LONG cmsg);
BOOL WinDestroyMsgQueue(HMQ hmq);
BOOL WinTerminate(HAB hab);
ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow,
                    ULONG flStyle);
HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, ULONG* pflCreateFlags, PCSZ pszClientClass,
                        PCSZ pszTitle, ULONG styleClient, HMODULE hmod, ULONG idResources,
                        HWND* phwndClient);
BOOL WinSetWindowText(HWND hwnd, PCSZ pszText);
BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam);
LONG WinQuerySysValue(HWND hwndDesktop, LONG iSysValue);
BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl);
BOOL WinDestroyWindow(HWND hwnd);
HPOINTER WinQueryPointer(HWND hwndDesktop);
HPOINTER WinQuerySysPointer(HWND hwndDesktop, LONG iptr, BOOL fLoad);
BOOL WinSetPointer(HWND hwndDesktop, HPOINTER hptrNew);
ULONG PrfQueryProfileString(HINI hini, PCSZ pszApp, PCSZ pszKey, PCSZ pszDefault, PVOID pBuffer,
                            ULONG cchBufferMax);
int rtOpen(const char* path, int flags, int share, int perm);
int rtRead(int handle, void* buffer, std::uint32_t n);
int rtWrite(int handle, const void* buffer, std::uint32_t n);
std::int64_t rtSeek(int handle, std::int64_t position);
std::int64_t rtTell(int handle);
std::int64_t rtLength(int handle);
int rtClose(int handle);
int rtMkdir(const char* path);
int rtSetTimes(int handle, std::int64_t accessTime, std::int64_t modifyTime);
int rtMkdirBelow(const char* root, const char* name);
int rtCreateBelow(const char* root, const char* name, int share, int perm);
int rtRemoveBelow(const char* root, const char* name);
int rtOpenDir(const char* root);
int rtOpenDirAt(int dirHandle, const char* name, int create);
int rtCreateAt(int dirHandle, const char* name, int share, int perm);
int rtRemoveAt(int dirHandle, const char* name);
int rtOpenTrusted(const char* path);
int rtOpenOwnExecutable(const char* name);

// Forgets the state a test can change, as at a fresh start: the open searches, the files that
// DosOpen opened, the queues, the extended library path, the drive table (taken from the
// working directory again at the next call), the index of directory names, and the windows
// with the rendering choice.
void resetState();

} // namespace os2posix
