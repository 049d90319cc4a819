// A recording double of the OS/2 services for the driver tests: every OS/2 call that the stub
// and the executable probe make is recorded as one text line ("Name arguments..."), and each
// answers from a script. With hostFiles set, the file, search and directory calls that the
// script does not answer go to the real backend underneath (tests/doubles/wrap.h), so that the
// real archive reader and probe run underneath the driver on the sandbox's files.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/os2.h"

namespace recplat {

// A copy of the STARTDATA record that DosStartSession was given, texts included.
struct SessionRecord {
    USHORT length = 0, related = 0, fgBg = 0, traceOpt = 0;
    std::string pgmTitle, pgmName, pgmInputs;
    bool titleIsName = false; // the same buffer for title and name
    std::optional<std::string> termQ;
    bool environmentNull = false, iconFileNull = false;
    USHORT inheritOpt = 0, sessionType = 0;
    ULONG pgmHandle = 0;
    USHORT pgmControl = 0, initX = 0, initY = 0, initWidth = 0, initHeight = 0, reserved = 0;
    bool objectBufferSet = false;
    ULONG objectBuffLen = 0;
};

struct Script {
    std::map<std::string, std::string> env;            // DosScanEnv
    HMODULE module = 0x1234;                           // DosGetInfoBlocks
    PID pid = 0x2A3B;                                  // DosGetInfoBlocks
    std::string moduleName = "C:\\DOWNLOADS\\PKG.EXE"; // DosQueryModuleName
    std::optional<std::string> profilePath;            // user profile "Tamsel" / "Path"

    // Scripted answers take precedence; what is not scripted goes to the real backend when
    // hostFiles is set, else a path does not exist and a directory call succeeds.
    std::map<std::string, ULONG> pathAttributes;             // DosQueryPathInfo
    std::map<std::string, std::vector<unsigned char>> files; // DosOpen
    std::map<std::string, APIRET> deleteResults;             // DosDelete
    std::map<std::string, APIRET> setDirResults;             // DosSetCurrentDir
    std::map<std::string, std::vector<std::string>> finds;   // DosFindFirst pattern -> names
    bool hostFiles = false;

    // Without hostFiles: DosQueryCurrentDisk, DosSetDefaultDisk and DosQueryCurrentDir (drive 0
    // = current drive). A code other than NO_ERROR is the answer in either case.
    ULONG currentDisk = 3;
    APIRET currentDiskRc = NO_ERROR;
    std::map<ULONG, std::string> driveDirs;
    APIRET currentDirRc = NO_ERROR;

    APIRET createQueueRc = NO_ERROR, openQueueRc = NO_ERROR, startRc = NO_ERROR;
    PID queueOwner = 4242;

    LONG screenWidth = 1024, screenHeight = 768;
    HPOINTER currentPointer = 0x71, waitPointer = 0x72;
    HWND frame = 0x501, client = 0x502;
    BOOL terminateResult = 1;

    // rtOwnImageLength: where the stub's executable image ends in its file; unset, the
    // backend reads the file's own headers (and finds none in a fixture that is no ELF file).
    std::optional<std::int64_t> ownImageLength;
};

Script& script();
std::vector<std::string>& calls();
// The recorded calls whose name is one of names, in order.
std::vector<std::string> callsOf(std::initializer_list<const char*> names);
// Position of the first call that starts with text, or -1.
int indexOf(const std::string& text);
std::vector<SessionRecord>& sessions();
// A path for test names: in brackets, "\\" shown as "/", so that no name ends in a backslash.
std::string printable(const std::string& path);
// Back to an empty record and the default script.
void reset();

} // namespace recplat
