// The recording double: see recording_platform.h.
#include "tests/stub/recording_platform.h"

#include <cstdio>
#include <cstring>

#include "platform/trusted.h"
#include "tests/doubles/wrap.h"

namespace recplat {
namespace {

// All doubles below share this state. A test fills theScript, runs the driver, then reads theCalls
// and theSessions. An OS/2 double records its line before it chooses an answer, so failed calls
// show up in theCalls too. File and search calls look first for a scripted answer or a handle
// given out here, then go to the backend if hostFiles is set, and otherwise return a fixed code.
// Handles in openFiles and finds link an open or find-first to the calls that follow it.
Script theScript;
std::vector<std::string> theCalls;
std::vector<SessionRecord> theSessions;

// Files and searches answered from the script; any other handle is the backend's.
struct OpenFile {
    // A copy of the scripted bytes, so changing script().files later does not alter a file that is
    // already open, and two opens of one path have separate positions.
    std::vector<unsigned char> bytes;
    std::size_t position = 0;
};
std::map<HFILE, OpenFile> openFiles;
// Must stay clear of the handles the backend gives out: DosRead, DosSetFilePtr and DosClose look
// in openFiles first, so a shared number would be answered from the script.
HFILE nextFile = 0x300;

struct FindState {
    std::vector<std::string> names;
    // Index of the name that DosFindNext gives next. DosFindFirst has already delivered names[0],
    // so a new search is stored with 1.
    std::size_t next = 0;
};
std::map<HDIR, FindState> finds;
// Counts up with each scripted search that finds something, so the first gets 0x40 and the second
// 0x41. Tests compare these numbers in the recorded lines.
HDIR nextFind = 0x40;

constexpr HQUEUE QUEUE_HANDLE = 0x91;
constexpr HAB ANCHOR = 0x11;
constexpr HMQ MESSAGE_QUEUE = 0x12;

std::string hex(unsigned long v) {
    // 32 characters are ample: "0x", at most 16 digits for a 64-bit value and the terminator make
    // 19.
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", v);
    return text;
}

// Makes a null pointer recordable, since building a std::string from one is undefined. In a
// recorded line, null and the string "null" look the same.
std::string text(PCSZ s) {
    return s == nullptr ? "null" : std::string(s);
}

void record(const std::string& line) {
    theCalls.push_back(line);
}

} // namespace

Script& script() {
    return theScript;
}
// Gives the live vector, not a copy: a reference kept across reset() sees it emptied.
std::vector<std::string>& calls() {
    return theCalls;
}
std::vector<SessionRecord>& sessions() {
    return theSessions;
}

std::vector<std::string> callsOf(std::initializer_list<const char*> names) {
    std::vector<std::string> out;
    for (const std::string& call : theCalls) {
        // A call without arguments has no space, so find gives npos and substr takes the whole
        // line, as for "DosQueryCurrentDisk". Names must match in full: "DosFind" does not select
        // "DosFindFirst".
        std::string name = call.substr(0, call.find(' '));
        for (const char* wanted : names) {
            if (name == wanted) {
                out.push_back(call);
                // Stops at the first match, so a name listed twice in names does not add the call
                // twice.
                break;
            }
        }
    }
    return out;
}

// Compares prefixes, not names: "DosOpen" also finds a "DosOpenQueue" line, while "DosOpen " with
// the space does not. An empty start matches the first call, if there is one.
int indexOf(const std::string& start) {
    for (std::size_t i = 0; i < theCalls.size(); ++i) {
        if (theCalls[i].compare(0, start.size(), start) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string printable(const std::string& path) {
    std::string out = "[" + path + "]";
    for (char& c : out) {
        if (c == '\\') {
            c = '/';
        }
    }
    return out;
}

// Assigns over theScript, so references obtained from script() stay valid and see the defaults.
// Open files and searches are dropped. The counters nextFile and nextFind run on, so a handle kept
// from before does not match a new entry.
void reset() {
    theScript = Script();
    theCalls.clear();
    theSessions.clear();
    openFiles.clear();
    finds.clear();
}

} // namespace recplat

using namespace recplat;

// ---- Files ---------------------------------------------------------------------------------
OS2_DOUBLE(DosOpen);
APIRET __wrap_DosOpen(PCSZ pszFileName, HFILE* phf, ULONG* pulAction, ULONG cbFile,
                      ULONG ulAttribute, ULONG fsOpenFlags, ULONG fsOpenMode, PVOID peaop2) {
    record("DosOpen " + text(pszFileName) + " flags=" + hex(fsOpenFlags) +
           " mode=" + hex(fsOpenMode));
    // The path must match the script's key exactly, including case and backslashes; nothing is
    // normalised. A scripted file opens whatever the flags and mode are, as these are only
    // recorded.
    auto scripted = theScript.files.find(pszFileName);
    if (scripted == theScript.files.end()) {
        if (!theScript.hostFiles) {
            return ERROR_FILE_NOT_FOUND;
        }
        return __real_DosOpen(pszFileName, phf, pulAction, cbFile, ulAttribute, fsOpenFlags,
                              fsOpenMode, peaop2);
    }
    *phf = nextFile++;
    if (pulAction != nullptr) {
        *pulAction = 1;
    }
    // The position starts at 0 for every open, also when the same path is already open under
    // another handle.
    openFiles[*phf] = OpenFile{scripted->second, 0};
    return NO_ERROR;
}

OS2_DOUBLE(DosSetFilePtr);
APIRET __wrap_DosSetFilePtr(HFILE hFile, LONG ib, ULONG method, ULONG* ibActual) {
    record("DosSetFilePtr " + hex(hFile) + " " + std::to_string(ib) + " " + std::to_string(method));
    auto it = openFiles.find(hFile);
    if (it == openFiles.end()) {
        return theScript.hostFiles ? __real_DosSetFilePtr(hFile, ib, method, ibActual)
                                   : ERROR_INVALID_HANDLE;
    }
    // Any method other than FILE_BEGIN and FILE_CURRENT counts from the end. In a 10-byte file, ib
    // = -4 from the end gives base 10 and position 6.
    long base = method == FILE_BEGIN     ? 0
                : method == FILE_CURRENT ? static_cast<long>(it->second.position)
                                         : static_cast<long>(it->second.bytes.size());
    // Checked before the position is stored, so a refused seek leaves the file where it was. A
    // seek past the end is accepted, and DosRead then finds nothing left.
    if (base + ib < 0) {
        return ERROR_NEGATIVE_SEEK;
    }
    it->second.position = static_cast<std::size_t>(base + ib);
    if (ibActual != nullptr) {
        *ibActual = static_cast<ULONG>(it->second.position);
    }
    return NO_ERROR;
}

OS2_DOUBLE(DosRead);
APIRET __wrap_DosRead(HFILE hFile, PVOID pBuffer, ULONG cbRead, ULONG* pcbActual) {
    record("DosRead " + hex(hFile) + " " + std::to_string(cbRead));
    auto it = openFiles.find(hFile);
    if (it == openFiles.end()) {
        return theScript.hostFiles ? __real_DosRead(hFile, pBuffer, cbRead, pcbActual)
                                   : ERROR_INVALID_HANDLE;
    }
    OpenFile& f = it->second;
    // The comparison keeps the unsigned subtraction from wrapping when a seek has put the position
    // past the end.
    std::size_t left = f.position < f.bytes.size() ? f.bytes.size() - f.position : 0;
    // A short read is a success. With 10 bytes, position 6 and cbRead 8, left is 4, so 4 bytes are
    // copied and the position becomes 10; the next read returns NO_ERROR with a count of 0.
    std::size_t n = cbRead < left ? cbRead : left;
    // With nothing to copy, data() may be null for an empty file, or the position may lie past the
    // end; neither may be used to form the source pointer for memcpy.
    if (n != 0) {
        std::memcpy(pBuffer, f.bytes.data() + f.position, n);
    }
    f.position += n;
    *pcbActual = static_cast<ULONG>(n);
    return NO_ERROR;
}

OS2_DOUBLE(DosClose);
APIRET __wrap_DosClose(HFILE hFile) {
    record("DosClose " + hex(hFile));
    // erase returns 1 only for a handle that DosOpen gave out here. It also forgets the handle, so
    // a second close takes the path for unknown handles below.
    if (openFiles.erase(hFile) == 1) {
        return NO_ERROR;
    }
    return theScript.hostFiles ? __real_DosClose(hFile) : ERROR_INVALID_HANDLE;
}

OS2_DOUBLE(DosQueryPathInfo);
APIRET __wrap_DosQueryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf,
                               ULONG cbInfoBuf) {
    record("DosQueryPathInfo " + text(pszPathName) + " level=" + std::to_string(ulInfoLevel) +
           " cb=" + std::to_string(cbInfoBuf));
    auto scripted = theScript.pathAttributes.find(pszPathName);
    if (scripted == theScript.pathAttributes.end()) {
        return theScript.hostFiles
                   ? __real_DosQueryPathInfo(pszPathName, ulInfoLevel, pInfoBuf, cbInfoBuf)
                   : ERROR_FILE_NOT_FOUND;
    }
    // Only the attributes are scripted; dates and sizes read as zero. The FILESTATUS3 layout is
    // used whatever level was asked for.
    FILESTATUS3 info;
    std::memset(&info, 0, sizeof info);
    info.attrFile = scripted->second;
    // Copies no more than the caller's buffer holds. A short buffer gets the leading part and
    // still NO_ERROR.
    std::memcpy(pInfoBuf, &info, cbInfoBuf < sizeof info ? cbInfoBuf : sizeof info);
    return NO_ERROR;
}

// The scripted answer for path, else the backend's with hostFiles, else otherwise.
template <typename Real>
APIRET answer(const std::map<std::string, APIRET>& results, PCSZ path, Real real,
              APIRET otherwise) {
    // A scripted code wins even with hostFiles set, and the backend is then not called: a test can
    // make one delete fail while the file stays on the disk.
    auto scripted = results.find(path);
    if (scripted != results.end()) {
        return scripted->second;
    }
    return theScript.hostFiles ? real(path) : otherwise;
}

OS2_DOUBLE(DosDelete);
APIRET __wrap_DosDelete(PCSZ pszFile) {
    record("DosDelete " + text(pszFile));
    // Without a script entry or hostFiles there is nothing to delete, hence the not-found code.
    return answer(theScript.deleteResults, pszFile, __real_DosDelete, ERROR_FILE_NOT_FOUND);
}

// Writes a whole FILEFINDBUF3, so pfindbuf must have room for one; the size passed to the find
// calls is only recorded. A name longer than achName is cut by snprintf.
static void fillFound(PVOID pfindbuf, const std::string& name) {
    FILEFINDBUF3 entry;
    std::memset(&entry, 0, sizeof entry);
    entry.cchName = static_cast<UCHAR>(name.size());
    std::snprintf(entry.achName, sizeof entry.achName, "%s", name.c_str());
    std::memcpy(pfindbuf, &entry, sizeof entry);
}

OS2_DOUBLE(DosFindFirst);
APIRET __wrap_DosFindFirst(PCSZ pszFileSpec, HDIR* phdir, ULONG flAttribute, PVOID pfindbuf,
                           ULONG cbBuf, ULONG* pcFileNames, ULONG ulInfoLevel) {
    // Recorded before *phdir and *pcFileNames are overwritten, so the line shows what the caller
    // passed in, such as hdir=0xffffffff for a new search.
    record("DosFindFirst " + text(pszFileSpec) + " hdir=" + hex(*phdir) +
           " attr=" + hex(flAttribute) + " cb=" + std::to_string(cbBuf) +
           " count=" + std::to_string(*pcFileNames) + " level=" + std::to_string(ulInfoLevel));
    auto scripted = theScript.finds.find(pszFileSpec);
    // Only a pattern missing from the script goes to the backend. A pattern scripted with an empty
    // list falls through to the next check, so a test can make it match nothing even with
    // hostFiles.
    if (scripted == theScript.finds.end() && theScript.hostFiles) {
        return __real_DosFindFirst(pszFileSpec, phdir, flAttribute, pfindbuf, cbBuf, pcFileNames,
                                   ulInfoLevel);
    }
    if (scripted == theScript.finds.end() || scripted->second.empty()) {
        *pcFileNames = 0;
        // *phdir is left as it was, so a caller that closes the search anyway passes its original
        // value to DosFindClose.
        return ERROR_NO_MORE_FILES;
    }
    HDIR handle = nextFind++;
    finds[handle] = FindState{scripted->second, 1};
    // One entry is returned per call, however many the caller asked for. The rest come one at a
    // time through DosFindNext.
    fillFound(pfindbuf, scripted->second[0]);
    *phdir = handle;
    *pcFileNames = 1;
    return NO_ERROR;
}

OS2_DOUBLE(DosFindNext);
APIRET __wrap_DosFindNext(HDIR hDir, PVOID pfindbuf, ULONG cbfindbuf, ULONG* pcFilenames) {
    record("DosFindNext hdir=" + hex(hDir) + " cb=" + std::to_string(cbfindbuf) +
           " count=" + std::to_string(*pcFilenames));
    auto it = finds.find(hDir);
    if (it == finds.end()) {
        return theScript.hostFiles ? __real_DosFindNext(hDir, pfindbuf, cbfindbuf, pcFilenames)
                                   : ERROR_INVALID_HANDLE;
    }
    // The search stays in finds after its last name, so further calls repeat this answer until
    // DosFindClose removes it.
    if (it->second.next >= it->second.names.size()) {
        *pcFilenames = 0;
        return ERROR_NO_MORE_FILES;
    }
    fillFound(pfindbuf, it->second.names[it->second.next++]);
    *pcFilenames = 1;
    return NO_ERROR;
}

OS2_DOUBLE(DosFindClose);
APIRET __wrap_DosFindClose(HDIR hDir) {
    record("DosFindClose hdir=" + hex(hDir));
    if (finds.erase(hDir) == 1) {
        return NO_ERROR;
    }
    return theScript.hostFiles ? __real_DosFindClose(hDir) : ERROR_INVALID_HANDLE;
}

// ---- Drives and directories ----------------------------------------------------------------
OS2_DOUBLE(DosSetDefaultDisk);
APIRET __wrap_DosSetDefaultDisk(ULONG disknum) {
    record("DosSetDefaultDisk " + std::to_string(disknum));
    if (theScript.hostFiles) {
        return __real_DosSetDefaultDisk(disknum);
    }
    // Stored in the script itself, so a later DosQueryCurrentDisk reports it: after
    // DosSetDefaultDisk 4 it answers 4, until reset() restores the default 3.
    theScript.currentDisk = disknum;
    return NO_ERROR;
}

OS2_DOUBLE(DosSetCurrentDir);
APIRET __wrap_DosSetCurrentDir(PCSZ pszDir) {
    record("DosSetCurrentDir " + text(pszDir));
    // An unscripted directory succeeds without hostFiles, unlike a delete. The change is only
    // recorded; driveDirs, from which DosQueryCurrentDir answers, is not updated.
    return answer(theScript.setDirResults, pszDir, __real_DosSetCurrentDir, NO_ERROR);
}

OS2_DOUBLE(DosQueryCurrentDisk);
APIRET __wrap_DosQueryCurrentDisk(ULONG* pdisknum, ULONG* plogical) {
    record("DosQueryCurrentDisk");
    // Tested before hostFiles, so a scripted error is returned even when the backend could answer.
    // The outputs are then left untouched.
    if (theScript.currentDiskRc != NO_ERROR) {
        return theScript.currentDiskRc;
    }
    if (theScript.hostFiles) {
        return __real_DosQueryCurrentDisk(pdisknum, plogical);
    }
    *pdisknum = theScript.currentDisk;
    *plogical = 0x3FFFFFF;
    return NO_ERROR;
}

OS2_DOUBLE(DosQueryCurrentDir);
APIRET __wrap_DosQueryCurrentDir(ULONG disknum, PBYTE pBuf, ULONG* pcbBuf) {
    record("DosQueryCurrentDir drive=" + std::to_string(disknum) +
           " size=" + std::to_string(*pcbBuf));
    if (theScript.currentDirRc != NO_ERROR) {
        return theScript.currentDirRc;
    }
    if (theScript.hostFiles) {
        return __real_DosQueryCurrentDir(disknum, pBuf, pcbBuf);
    }
    // A drive missing from driveDirs gets an empty entry and so reports an empty directory. Drive
    // 0 is looked up under key 0, not translated through currentDisk.
    const std::string& dir = theScript.driveDirs[disknum];
    // The terminator counts: "START" needs *pcbBuf to be at least 6. On overflow nothing is copied
    // and *pcbBuf keeps its value.
    if (dir.size() + 1 > *pcbBuf) {
        return ERROR_BUFFER_OVERFLOW;
    }
    std::memcpy(pBuf, dir.c_str(), dir.size() + 1);
    return NO_ERROR;
}

// ---- Process -------------------------------------------------------------------------------
OS2_DOUBLE(DosGetInfoBlocks);
APIRET __wrap_DosGetInfoBlocks(TIB** pptib, PIB** pppib) {
    record(std::string("DosGetInfoBlocks tib=") + (pptib ? "set" : "null") +
           " pib=" + (pppib ? "set" : "null"));
    // Static because the caller keeps the pointer after the return. Each call refills the same
    // block from the script, so pointers from earlier calls see the new values. Only the PIB is
    // supplied; pptib is just recorded as set or null.
    static PIB pib;
    std::memset(&pib, 0, sizeof pib);
    pib.pib_hmte = theScript.module;
    pib.pib_ulpid = theScript.pid;
    if (pppib != nullptr) {
        *pppib = &pib;
    }
    return NO_ERROR;
}

OS2_DOUBLE(DosQueryModuleName);
APIRET __wrap_DosQueryModuleName(HMODULE hmod, ULONG ulNameLength, PCHAR pNameBuf) {
    record("DosQueryModuleName " + hex(hmod) + " " + std::to_string(ulNameLength));
    // The length must include the terminator. A name that does not fit is refused whole, never
    // cut.
    if (theScript.moduleName.size() + 1 > ulNameLength) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(pNameBuf, theScript.moduleName.c_str(), theScript.moduleName.size() + 1);
    return NO_ERROR;
}

OS2_DOUBLE(DosScanEnv);
APIRET __wrap_DosScanEnv(PCSZ pszName, PCSZ* ppszValue) {
    record("DosScanEnv " + text(pszName));
    // The value handed out points into the script's own string, so it holds only until that entry
    // is changed or reset() runs.
    auto it = theScript.env.find(pszName);
    if (it == theScript.env.end()) {
        return ERROR_ENVVAR_NOT_FOUND;
    }
    *ppszValue = it->second.c_str();
    return NO_ERROR;
}

OS2_DOUBLE(DosSetExtLIBPATH);
APIRET __wrap_DosSetExtLIBPATH(PCSZ pszExtLIBPATH, ULONG flags) {
    record("DosSetExtLIBPATH " + text(pszExtLIBPATH) + " flags=" + std::to_string(flags));
    return NO_ERROR;
}

// ---- Sessions and queues -------------------------------------------------------------------
OS2_DOUBLE(DosStartSession);
APIRET __wrap_DosStartSession(STARTDATA* psd, ULONG* pidSession, PID* ppid) {
    record("DosStartSession " + text(psd->PgmName));
    // Everything is copied out, because the caller's STARTDATA and its texts need not outlive the
    // call.
    SessionRecord r;
    r.length = psd->Length;
    r.related = psd->Related;
    r.fgBg = psd->FgBg;
    r.traceOpt = psd->TraceOpt;
    r.pgmTitle = text(psd->PgmTitle);
    r.pgmName = text(psd->PgmName);
    r.pgmInputs = text(reinterpret_cast<PCSZ>(psd->PgmInputs));
    // Compares the pointers, not the texts: equal strings in two buffers give false.
    r.titleIsName = psd->PgmTitle == psd->PgmName;
    // termQ stays unset for a null pointer, so a test can tell no queue from an empty queue name;
    // the text fields above show "null" instead.
    if (psd->TermQ != nullptr) {
        r.termQ = reinterpret_cast<PCSZ>(psd->TermQ);
    }
    r.environmentNull = psd->Environment == nullptr;
    r.iconFileNull = psd->IconFile == nullptr;
    r.inheritOpt = psd->InheritOpt;
    r.sessionType = psd->SessionType;
    r.pgmHandle = psd->PgmHandle;
    r.pgmControl = psd->PgmControl;
    r.initX = psd->InitXPos;
    r.initY = psd->InitYPos;
    r.initWidth = psd->InitXSize;
    r.initHeight = psd->InitYSize;
    r.reserved = psd->Reserved;
    r.objectBufferSet = psd->ObjectBuffer != nullptr;
    r.objectBuffLen = psd->ObjectBuffLen;
    // Stored before startRc is looked at, so a start that is scripted to fail still leaves its
    // record for the test.
    theSessions.push_back(r);
    if (theScript.startRc != NO_ERROR) {
        return theScript.startRc;
    }
    *pidSession = 7;
    *ppid = 99;
    return NO_ERROR;
}

OS2_DOUBLE(DosCreateQueue);
APIRET __wrap_DosCreateQueue(HQUEUE* phq, ULONG priority, PCSZ pszName) {
    record("DosCreateQueue priority=" + std::to_string(priority) + " " + text(pszName));
    if (theScript.createQueueRc != NO_ERROR) {
        return theScript.createQueueRc;
    }
    *phq = QUEUE_HANDLE;
    return NO_ERROR;
}

OS2_DOUBLE(DosOpenQueue);
APIRET __wrap_DosOpenQueue(PID* ppid, HQUEUE* phq, PCSZ pszName) {
    // Shows the handle value that the caller passed in; *phq is replaced only when the open
    // succeeds.
    record("DosOpenQueue hq=" + hex(*phq) + " " + text(pszName));
    if (theScript.openQueueRc != NO_ERROR) {
        return theScript.openQueueRc;
    }
    *ppid = theScript.queueOwner;
    *phq = QUEUE_HANDLE;
    return NO_ERROR;
}

OS2_DOUBLE(DosReadQueue);
APIRET __wrap_DosReadQueue(HQUEUE hq, REQUESTDATA* pRequest, ULONG* pcbData, PVOID* ppbuf,
                           ULONG element, BOOL32 wait, BYTE* ppriority, HEV hsem) {
    record("DosReadQueue hq=" + hex(hq) + " pid=" + std::to_string(pRequest->pid) +
           " element=" + std::to_string(element) + " wait=" + std::to_string(wait) +
           " sem=" + std::to_string(hsem));
    // Static, since the caller reads the element through *ppbuf after the return. The read answers
    // at once with a zero result whatever queue or wait mode is given, so no test blocks here.
    static ULONG resultCode = 0;
    *pcbData = sizeof resultCode;
    *ppbuf = &resultCode;
    *ppriority = 0;
    return NO_ERROR;
}

OS2_DOUBLE(DosCloseQueue);
APIRET __wrap_DosCloseQueue(HQUEUE hq) {
    record("DosCloseQueue hq=" + hex(hq));
    return NO_ERROR;
}

// ---- Presentation Manager ------------------------------------------------------------------
OS2_DOUBLE(WinInitialize);
HAB __wrap_WinInitialize(ULONG flOptions) {
    record("WinInitialize " + std::to_string(flOptions));
    return ANCHOR;
}

OS2_DOUBLE(WinCreateMsgQueue);
HMQ __wrap_WinCreateMsgQueue(HAB hab, LONG cmsg) {
    record("WinCreateMsgQueue " + hex(hab) + " " + std::to_string(cmsg));
    return MESSAGE_QUEUE;
}

OS2_DOUBLE(WinDestroyMsgQueue);
BOOL __wrap_WinDestroyMsgQueue(HMQ hmq) {
    record("WinDestroyMsgQueue " + hex(hmq));
    return TRUE;
}

OS2_DOUBLE(WinTerminate);
BOOL __wrap_WinTerminate(HAB hab) {
    record("WinTerminate " + hex(hab));
    // Scriptable, unlike the fixed TRUE of most window calls, so that a test can make the shutdown
    // fail.
    return theScript.terminateResult;
}

OS2_DOUBLE(WinMessageBox);
ULONG __wrap_WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption,
                           ULONG idWindow, ULONG flStyle) {
    record("WinMessageBox parent=" + hex(hwndParent) + " owner=" + hex(hwndOwner) +
           " text=" + text(pszText) + " title=" + text(pszCaption) +
           " id=" + std::to_string(idWindow) + " style=" + hex(flStyle));
    return MBID_OK;
}

OS2_DOUBLE(WinCreateStdWindow);
HWND __wrap_WinCreateStdWindow(HWND hwndParent, ULONG flStyle, ULONG* pflCreateFlags,
                               PCSZ pszClientClass, PCSZ pszTitle, ULONG styleClient, HMODULE hmod,
                               ULONG idResources, HWND* phwndClient) {
    // The class is printed as a number because Presentation Manager's predefined classes are small
    // constants cast to a string pointer, which text() would dereference.
    record("WinCreateStdWindow parent=" + hex(hwndParent) + " style=" + hex(flStyle) +
           " flags=" + hex(*pflCreateFlags) +
           " class=" + hex(reinterpret_cast<std::uintptr_t>(pszClientClass)) +
           " title=" + text(pszTitle) + " clientStyle=" + hex(styleClient) +
           " module=" + hex(hmod) + " id=" + std::to_string(idResources));
    *phwndClient = theScript.client;
    return theScript.frame;
}

OS2_DOUBLE(WinSetWindowText);
BOOL __wrap_WinSetWindowText(HWND hwnd, PCSZ pszText) {
    record("WinSetWindowText " + hex(hwnd) + " " + text(pszText));
    return TRUE;
}

OS2_DOUBLE(WinSetPresParam);
BOOL __wrap_WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam) {
    // Starts at zero so that a parameter shorter than a ULONG leaves the bytes it does not fill
    // defined. Of a longer one, only the leading bytes are recorded.
    ULONG value = 0;
    std::memcpy(&value, pbParam, cbParam < sizeof value ? cbParam : sizeof value);
    record("WinSetPresParam " + hex(hwnd) + " id=" + std::to_string(id) +
           " cb=" + std::to_string(cbParam) + " value=" + hex(value));
    return TRUE;
}

OS2_DOUBLE(WinQuerySysValue);
LONG __wrap_WinQuerySysValue(HWND hwndDesktop, LONG iSysValue) {
    record("WinQuerySysValue " + hex(hwndDesktop) + " " + std::to_string(iSysValue));
    // Any index other than SV_CXSCREEN gets the height, so another system value needs its own case
    // here before a test can rely on it.
    return iSysValue == SV_CXSCREEN ? theScript.screenWidth : theScript.screenHeight;
}

OS2_DOUBLE(WinSetWindowPos);
BOOL __wrap_WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy,
                            ULONG fl) {
    record("WinSetWindowPos " + hex(hwnd) + " behind=" + hex(hwndInsertBehind) +
           " x=" + std::to_string(x) + " y=" + std::to_string(y) + " cx=" + std::to_string(cx) +
           " cy=" + std::to_string(cy) + " fl=" + hex(fl));
    return TRUE;
}

OS2_DOUBLE(WinDestroyWindow);
BOOL __wrap_WinDestroyWindow(HWND hwnd) {
    record("WinDestroyWindow " + hex(hwnd));
    return TRUE;
}

OS2_DOUBLE(WinQueryPointer);
HPOINTER __wrap_WinQueryPointer(HWND hwndDesktop) {
    record("WinQueryPointer " + hex(hwndDesktop));
    return theScript.currentPointer;
}

OS2_DOUBLE(WinQuerySysPointer);
HPOINTER __wrap_WinQuerySysPointer(HWND hwndDesktop, LONG iptr, BOOL fLoad) {
    record("WinQuerySysPointer " + hex(hwndDesktop) + " " + std::to_string(iptr) + " " +
           std::to_string(fLoad));
    return theScript.waitPointer;
}

OS2_DOUBLE(WinSetPointer);
BOOL __wrap_WinSetPointer(HWND hwndDesktop, HPOINTER hptrNew) {
    record("WinSetPointer " + hex(hwndDesktop) + " " + hex(hptrNew));
    return TRUE;
}

// ---- Profile -------------------------------------------------------------------------------
OS2_DOUBLE(PrfQueryProfileString);
ULONG __wrap_PrfQueryProfileString(HINI hini, PCSZ pszApp, PCSZ pszKey, PCSZ pszDefault,
                                   PVOID pBuffer, ULONG cchBufferMax) {
    record("PrfQueryProfileString " + hex(hini) + " " + text(pszApp) + " " + text(pszKey) +
           " default=" + text(pszDefault) + " size=" + std::to_string(cchBufferMax));
    // With profilePath unset the caller's default is returned, as if the key were missing. A null
    // default counts as empty.
    std::string value = theScript.profilePath.value_or(pszDefault ? pszDefault : "");
    // Must come before the copy: with a size of 0, n would be 0 and n - 1 would wrap to a huge
    // length.
    if (cchBufferMax == 0) {
        return 0;
    }
    // Like the platform: at most cchBufferMax bytes with the terminator; the count includes it.
    std::size_t n = value.size() + 1 < cchBufferMax ? value.size() + 1 : cchBufferMax;
    // For a value of 4 characters and a buffer of 3, n is 3: two characters and the terminator are
    // written and 3 is returned. An empty value returns 1.
    std::memcpy(pBuffer, value.c_str(), n - 1);
    static_cast<char*>(pBuffer)[n - 1] = '\0';
    return static_cast<ULONG>(n);
}

// ---- Own executable ------------------------------------------------------------------------
// The driver tests name the stub's executable by stubPath; the backend's rule applies to it.
OS2_DOUBLE(rtOpenOwnExecutable);
int __wrap_rtOpenOwnExecutable(const char* name) {
    // Opens the name it is given and records nothing, so no line for this appears in calls().
    return rtOpenTrusted(name);
}

OS2_DOUBLE(rtOwnImageLength);
std::int64_t __wrap_rtOwnImageLength(int handle) {
    // Tests whether a value is present, not whether it is nonzero: a scripted length of 0 is
    // returned as it is, and the handle is then not looked at.
    if (theScript.ownImageLength) {
        return *theScript.ownImageLength;
    }
    return __real_rtOwnImageLength(handle);
}
