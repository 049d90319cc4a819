// The process entry's steps, in order: the signals that end a run, Presentation Manager, the
// stub's own path, the temporary directory, the driver, the error box on failure, the teardown
// and the exit status.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/os2path.h"
#include "stub/stub.h"

namespace {

// Exit statuses of the stub's own: a failure of its own, and 128 + n for signal n.
constexpr int EXIT_FAILURE_STATUS = 1;
constexpr int EXIT_SIGNAL_BASE = 128;
constexpr ULONG LARGEST_EXIT_STATUS = 255;
// The file handles that a run holds at most at once beyond those open when it checks (the
// archive, an output file, the directories it unpacks into and starts from, the session's):
// seven measured (the loader is started through a descriptor of its own), two to spare.
constexpr ULONG FREE_HANDLES_NEEDED = 9;

// 1 with stubPath set; 0 with errorMessage set when the path cannot be had: the installer
// would be told to install nothing.
int queryOwnPath() {
    stubPath[0] = '\0';
    PIB* pib = nullptr;
    APIRET rc = DosGetInfoBlocks(nullptr, &pib);
    if (rc == NO_ERROR && pib != nullptr) {
        rc = DosQueryModuleName(pib->pib_hmte, sizeof stubPath, stubPath);
    }
    stubPath[sizeof stubPath - 1] = '\0';
    if (rc == NO_ERROR && stubPath[0] != '\0') {
        return 1;
    }
    stubPath[0] = '\0';
    if (rc == ERROR_INSUFFICIENT_BUFFER || rc == ERROR_BUFFER_OVERFLOW ||
        rc == ERROR_FILENAME_EXCED_RANGE) {
        setErrorMessage("The path of this program is too long: it may have at most 259 "
                        "characters. Please move it to a directory with a shorter path.");
    } else {
        setErrorMessage("The path of this program could not be learnt.");
    }
    return 0;
}

} // namespace

char tempDirectoryAsNamed[STUB_PATH_SIZE];

const char* shownTempDirectory(const char* tempDirectory) {
    return tempDirectoryAsNamed[0] != '\0' ? tempDirectoryAsNamed : tempDirectory;
}

const char* queryTempVariable() {
    for (const char* name : {"TMP", "TEMP", "TMPDIR"}) {
        PCSZ value = nullptr;
        // A variable that is set but empty names no directory.
        if (DosScanEnv(name, &value) == NO_ERROR && value != nullptr && value[0] != '\0') {
            return value;
        }
    }
    return HostDefaultTempDir();
}

int exitStatusOf(ULONG resultCode) {
    // A code that an exit status cannot carry (or an unknown one) is no success.
    return resultCode <= LARGEST_EXIT_STATUS ? static_cast<int>(resultCode) : EXIT_FAILURE_STATUS;
}

// The unpacking makes the temporary directory current, after which a relative name would be
// taken against itself; so a relative name is anchored to the directory current at start-up.
// When that directory cannot be learnt, the name is used as it is.
int resolveTempDirectory(const char* value, char* buffer) {
    const ULONG drive = os2path::driveOf(value);
    bool absolute =
        os2path::isSeparator(value[0]) || (drive != 0 && os2path::isSeparator(value[2]));
    char base[STUB_PATH_SIZE];
    APIRET rc = ERROR_INVALID_FUNCTION;
    const char* rest = value;
    if (!absolute && drive != 0) {
        rc = queryDriveDirectory(drive, drive, base);
        rest = value + 2;
    } else if (!absolute) {
        rc = queryCurrentDirectory(base);
    }
    bool fits = rc == NO_ERROR ? joinPath(buffer, STUB_PATH_SIZE, base, rest) != nullptr
                               : textCopy(buffer, STUB_PATH_SIZE, value);
    // The joined path takes one kind of separator, the one of the directory in front of it.
    if (fits && rc == NO_ERROR) {
        for (char* c = buffer + std::strlen(base); *c != '\0'; ++c) {
            if (os2path::isSeparator(*c))
                *c = '\\';
        }
    }
    textCopy(tempDirectoryAsNamed, sizeof tempDirectoryAsNamed, value);
    if (!fits) {
        setErrorMessage("The temporary directory's path is too long: ", value);
        return 0;
    }
    return 1;
}

int stubMain() {
    HostCatchSignals();
    HAB anchor = WinInitialize(0);
    HMQ queue = WinCreateMsgQueue(anchor, 0);
    errorMessage[0] = '\0';
    tempDirectoryAsNamed[0] = '\0';

    char tempDirectory[STUB_PATH_SIZE];
    int result = 0;
    const bool handles = HostCheckFreeHandles(FREE_HANDLES_NEEDED) == NO_ERROR;
    if (!handles) {
        // Any step could fail for it, each with a message that would mislead.
        char text[160];
        std::snprintf(text, sizeof text,
                      "Too many files are open to unpack and start Tamsel: it needs %lu more "
                      "file handles. Please close some programs and try again.",
                      static_cast<unsigned long>(FREE_HANDLES_NEEDED));
        setErrorMessage(text);
    }
    if (handles && queryOwnPath() == 1 &&
        resolveTempDirectory(queryTempVariable(), tempDirectory) == 1) {
        result = runStub(tempDirectory);
    }
    // A run stopped from outside ends without a box: nobody is waiting for one.
    const ULONG signal = HostCaughtSignal();
    if (result == 0 && signal == 0) {
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, errorMessage, ERROR_BOX_TITLE, 1,
                      MB_OK | MB_ERROR | MB_MOVEABLE);
    }
    WinDestroyMsgQueue(queue);
    WinTerminate(anchor);
    tempDirectoryAsNamed[0] = '\0';
    // An installer that ran to its end tells the outcome, also when it outlived a signal that
    // was passed on to it.
    if (result == 1) {
        return exitStatusOf(installerResult);
    }
    // A signal may also have ended the box.
    const ULONG ended = HostCaughtSignal();
    return ended != 0 ? EXIT_SIGNAL_BASE + static_cast<int>(ended) : EXIT_FAILURE_STATUS;
}
