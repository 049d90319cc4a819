// The OS/2 services that the stub and the executable probe call, under their OS/2 names.
// Everything outside platform/ includes this header (and rtfile.h) instead of any host header.
// Handles are 32-bit values as on OS/2; the backend maps them to host objects. Every operation
// has C linkage: one declaration here, one definition in the backend that the build links.
#pragma once

#include <cstdint>

#include "platform/os2err.h"

extern "C" {

// ---- Basic types ---------------------------------------------------------------------------
typedef std::uint32_t ULONG;
typedef std::int32_t LONG;
typedef std::uint16_t USHORT;
typedef std::int16_t SHORT;
typedef std::uint8_t BYTE;
typedef std::uint8_t UCHAR;
typedef char CHAR;
typedef ULONG BOOL32;
typedef ULONG BOOL;
typedef ULONG APIRET;
typedef void* PVOID;
typedef char* PSZ;
typedef const char* PCSZ;
typedef BYTE* PBYTE;
typedef CHAR* PCHAR;

typedef ULONG LHANDLE;
typedef LHANDLE HFILE;
typedef LHANDLE HDIR;
typedef LHANDLE HMODULE;
typedef LHANDLE HQUEUE;
typedef LHANDLE HEV;
typedef LHANDLE HAB;
typedef LHANDLE HMQ;
typedef LHANDLE HWND;
typedef LHANDLE HPOINTER;
typedef LHANDLE HINI;
typedef ULONG PID;

#define FALSE 0
#define TRUE 1

// ---- Files ---------------------------------------------------------------------------------
// DosOpen open flags (what to do when the file exists / does not exist).
constexpr ULONG OPEN_ACTION_FAIL_IF_EXISTS = 0x0000;
constexpr ULONG OPEN_ACTION_OPEN_IF_EXISTS = 0x0001;
constexpr ULONG OPEN_ACTION_REPLACE_IF_EXISTS = 0x0002;
constexpr ULONG OPEN_ACTION_FAIL_IF_NEW = 0x0000;
constexpr ULONG OPEN_ACTION_CREATE_IF_NEW = 0x0010;

// DosOpen open mode.
constexpr ULONG OPEN_ACCESS_READONLY = 0x0000;
constexpr ULONG OPEN_ACCESS_WRITEONLY = 0x0001;
constexpr ULONG OPEN_ACCESS_READWRITE = 0x0002;
constexpr ULONG OPEN_SHARE_DENYREADWRITE = 0x0010;
constexpr ULONG OPEN_SHARE_DENYWRITE = 0x0020;
constexpr ULONG OPEN_SHARE_DENYREAD = 0x0030;
constexpr ULONG OPEN_SHARE_DENYNONE = 0x0040;
constexpr ULONG OPEN_FLAGS_NOINHERIT = 0x0080;
constexpr ULONG OPEN_FLAGS_SEQUENTIAL = 0x0100;
constexpr ULONG OPEN_FLAGS_FAIL_ON_ERROR = 0x2000;

// File attributes.
constexpr ULONG FILE_NORMAL = 0x0000;
constexpr ULONG FILE_READONLY = 0x0001;
constexpr ULONG FILE_HIDDEN = 0x0002;
constexpr ULONG FILE_SYSTEM = 0x0004;
constexpr ULONG FILE_DIRECTORY = 0x0010;
constexpr ULONG FILE_ARCHIVED = 0x0020;

// DosSetFilePtr methods.
constexpr ULONG FILE_BEGIN = 0;
constexpr ULONG FILE_CURRENT = 1;
constexpr ULONG FILE_END = 2;

// Information levels.
constexpr ULONG FIL_STANDARD = 1;

constexpr HDIR HDIR_CREATE = 0xFFFFFFFFu; // (HDIR)-1
constexpr ULONG CCHMAXPATH = 260;
constexpr ULONG CCHMAXPATHCOMP = 256;

// FDATE and FTIME are 16-bit packed dates and times (year since 1980, month, day; hours,
// minutes, two-second units).
struct FDATE {
    USHORT value;
};
struct FTIME {
    USHORT value;
};

// DosQueryPathInfo, level 1: 24 bytes.
struct FILESTATUS3 {
    FDATE fdateCreation;
    FTIME ftimeCreation;
    FDATE fdateLastAccess;
    FTIME ftimeLastAccess;
    FDATE fdateLastWrite;
    FTIME ftimeLastWrite;
    ULONG cbFile;
    ULONG cbFileAlloc;
    ULONG attrFile;
};
static_assert(sizeof(FILESTATUS3) == 24, "FILESTATUS3 is 24 bytes");

// DosFindFirst/DosFindNext, level 1: one entry per call.
struct FILEFINDBUF3 {
    ULONG oNextEntryOffset;
    FDATE fdateCreation;
    FTIME ftimeCreation;
    FDATE fdateLastAccess;
    FTIME ftimeLastAccess;
    FDATE fdateLastWrite;
    FTIME ftimeLastWrite;
    ULONG cbFile;
    ULONG cbFileAlloc;
    ULONG attrFile;
    UCHAR cchName;
    CHAR achName[CCHMAXPATHCOMP];
};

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

// ---- Drives and directories ----------------------------------------------------------------
APIRET DosSetDefaultDisk(ULONG disknum); // 1 = A
APIRET DosSetCurrentDir(PCSZ pszDir);
APIRET DosQueryCurrentDisk(ULONG* pdisknum, ULONG* plogical);
// disknum 0 = current drive. The directory is written without drive and leading backslash.
APIRET DosQueryCurrentDir(ULONG disknum, PBYTE pBuf, ULONG* pcbBuf);

// ---- Process -------------------------------------------------------------------------------
struct TIB {
    PVOID tib_pexchain;
    PVOID tib_pstack;
    PVOID tib_pstacklimit;
    PVOID tib_ptib2;
    ULONG tib_version;
    ULONG tib_ordinal;
};

struct PIB {
    ULONG pib_ulpid;
    ULONG pib_ulppid;
    HMODULE pib_hmte; // module handle of the executable
    PCHAR pib_pchcmd;
    PCHAR pib_pchenv;
    ULONG pib_flstatus;
    ULONG pib_ultype;
};

APIRET DosGetInfoBlocks(TIB** pptib, PIB** pppib); // either address may be null
APIRET DosQueryModuleName(HMODULE hmod, ULONG ulNameLength, PCHAR pNameBuf);
APIRET DosScanEnv(PCSZ pszName, PCSZ* ppszValue);

constexpr ULONG BEGIN_LIBPATH = 1;
constexpr ULONG END_LIBPATH = 2;
APIRET DosSetExtLIBPATH(PCSZ pszExtLIBPATH, ULONG flags);

// ---- Sessions ------------------------------------------------------------------------------
constexpr USHORT SSF_RELATED_INDEPENDENT = 0;
constexpr USHORT SSF_RELATED_CHILD = 1;
constexpr USHORT SSF_FGBG_FORE = 0;
constexpr USHORT SSF_FGBG_BACK = 1;
constexpr USHORT SSF_TRACEOPT_NONE = 0;
constexpr USHORT SSF_INHERTOPT_SHELL = 0;
constexpr USHORT SSF_INHERTOPT_PARENT = 1;
constexpr USHORT SSF_TYPE_DEFAULT = 0;
constexpr USHORT SSF_CONTROL_VISIBLE = 0x0000;

// The session record. Length counts the record as OS/2 lays it out (60 bytes with the object
// buffer fields); host pointers make this struct larger, so the backend does not use sizeof.
struct STARTDATA {
    USHORT Length;
    USHORT Related;
    USHORT FgBg;
    USHORT TraceOpt;
    PSZ PgmTitle;
    PSZ PgmName;
    PBYTE PgmInputs;
    PBYTE TermQ;
    PBYTE Environment;
    USHORT InheritOpt;
    USHORT SessionType;
    PSZ IconFile;
    ULONG PgmHandle;
    USHORT PgmControl;
    USHORT InitXPos;
    USHORT InitYPos;
    USHORT InitXSize;
    USHORT InitYSize;
    USHORT Reserved;
    PSZ ObjectBuffer;
    ULONG ObjectBuffLen;
};
constexpr USHORT STARTDATA_LENGTH = 60;

APIRET DosStartSession(STARTDATA* psd, ULONG* pidSession, PID* ppid);

// ---- Queues --------------------------------------------------------------------------------
constexpr ULONG QUE_FIFO = 0;
constexpr ULONG QUE_LIFO = 1;
constexpr ULONG QUE_PRIORITY = 2;
constexpr ULONG QUE_NOCONVERT_ADDRESS = 0;
constexpr ULONG QUE_CONVERT_ADDRESS = 4;
constexpr BOOL32 DCWW_WAIT = 0;
constexpr BOOL32 DCWW_NOWAIT = 1;

struct REQUESTDATA {
    PID pid;
    ULONG ulData;
};

APIRET DosCreateQueue(HQUEUE* phq, ULONG priority, PCSZ pszName);
APIRET DosOpenQueue(PID* ppid, HQUEUE* phq, PCSZ pszName);
// A termination element carries the session id in ulData of the request and the result code
// as its data; pcbData receives its length.
APIRET DosReadQueue(HQUEUE hq, REQUESTDATA* pRequest, ULONG* pcbData, PVOID* ppbuf, ULONG element,
                    BOOL32 wait, BYTE* ppriority, HEV hsem);
APIRET DosCloseQueue(HQUEUE hq);

// ---- Presentation Manager ------------------------------------------------------------------
constexpr HWND HWND_DESKTOP = 1;
constexpr HWND HWND_TOP = 3;

constexpr ULONG WS_VISIBLE = 0x80000000u;
constexpr ULONG WS_ANIMATE = 0x00400000u;
constexpr ULONG FCF_TITLEBAR = 0x00000001u;
constexpr ULONG FCF_SYSMENU = 0x00000002u;
constexpr ULONG FCF_DLGBORDER = 0x00000100u;
constexpr ULONG FCF_NOBYTEALIGN = 0x00001000u;
constexpr ULONG SS_TEXT = 0x0001;
constexpr ULONG DT_CENTER = 0x0100;
constexpr ULONG DT_VCENTER = 0x0400;
// The system static control class, a small integer disguised as a class name.
#define WC_STATIC ((PCSZ)(std::uintptr_t)0xFFFF0005u)

constexpr ULONG PP_FOREGROUNDCOLOR = 1;
constexpr ULONG PP_BACKGROUNDCOLOR = 3;

constexpr LONG SV_CXSCREEN = 20;
constexpr LONG SV_CYSCREEN = 21;

constexpr ULONG SWP_SIZE = 0x0001;
constexpr ULONG SWP_MOVE = 0x0002;
constexpr ULONG SWP_ZORDER = 0x0004;
constexpr ULONG SWP_SHOW = 0x0008;
constexpr ULONG SWP_HIDE = 0x0010;
constexpr ULONG SWP_ACTIVATE = 0x0080;

constexpr LONG SPTR_ARROW = 1;
constexpr LONG SPTR_TEXT = 2;
constexpr LONG SPTR_WAIT = 3;

constexpr ULONG MB_OK = 0x0000;
constexpr ULONG MB_ERROR = 0x0040;
constexpr ULONG MB_MOVEABLE = 0x4000;
constexpr ULONG MBID_OK = 1;
constexpr ULONG MBID_ERROR = 0xFFFF;

constexpr HINI HINI_USERPROFILE = 0xFFFFFFFFu; // (HINI)-1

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

// ---- Profile -------------------------------------------------------------------------------
// Copies the value (or the default) into the buffer, at most cchBufferMax bytes with the
// terminator, and returns the number of bytes copied including the terminator.
ULONG PrfQueryProfileString(HINI hini, PCSZ pszApp, PCSZ pszKey, PCSZ pszDefault, PVOID pBuffer,
                            ULONG cchBufferMax);

} // extern "C"
