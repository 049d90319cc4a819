// The process entry's steps, in order: Presentation Manager, the stub's own path, the
// temporary directory, the driver, the error box on failure, and the teardown.
#include <cstring>
#include <initializer_list>

#include "stub/stub.h"

namespace {

constexpr char DEFAULT_TEMP_DIRECTORY[] = "C:\\";

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

void queryOwnPath() {
    stubPath[0] = '\0';
    PIB* pib = nullptr;
    if (DosGetInfoBlocks(nullptr, &pib) == NO_ERROR && pib != nullptr) {
        DosQueryModuleName(pib->pib_hmte, sizeof stubPath, stubPath);
    }
    stubPath[sizeof stubPath - 1] = '\0';
}

} // namespace

const char* queryTempVariable() {
    for (const char* name : {"TMP", "TEMP", "TMPDIR"}) {
        PCSZ value = nullptr;
        if (DosScanEnv(name, &value) == NO_ERROR && value != nullptr) {
            return value;
        }
    }
    return DEFAULT_TEMP_DIRECTORY;
}

// The unpacking makes the temporary directory current, after which a relative name would be
// taken against itself; so a relative name is anchored to the directory current at start-up.
// When that directory cannot be learnt, the name is used as it is.
int resolveTempDirectory(const char* value, char* buffer) {
    bool absolute = isSeparator(value[0]) || (hasDrive(value) && isSeparator(value[2]));
    char base[STUB_PATH_SIZE];
    APIRET rc = ERROR_INVALID_FUNCTION;
    const char* rest = value;
    if (!absolute && hasDrive(value)) {
        ULONG drive = driveNumber(value[0]);
        rc = queryDriveDirectory(drive, drive, base);
        rest = value + 2;
    } else if (!absolute) {
        rc = queryCurrentDirectory(base);
    }
    bool fits = rc == NO_ERROR ? joinPath(buffer, STUB_PATH_SIZE, base, rest) != nullptr
                               : textCopy(buffer, STUB_PATH_SIZE, value);
    if (!fits) {
        setErrorMessage("The temporary directory's path is too long: ", value);
        return 0;
    }
    return 1;
}

int stubMain() {
    HAB anchor = WinInitialize(0);
    HMQ queue = WinCreateMsgQueue(anchor, 0);
    errorMessage[0] = '\0';
    queryOwnPath();

    char tempDirectory[STUB_PATH_SIZE];
    int result = 0;
    if (resolveTempDirectory(queryTempVariable(), tempDirectory) == 1) {
        result = runStub(tempDirectory);
    }
    if (result == 0) {
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, errorMessage, ERROR_BOX_TITLE, 1,
                      MB_OK | MB_ERROR | MB_MOVEABLE);
    }
    WinDestroyMsgQueue(queue);
    return static_cast<int>(WinTerminate(anchor));
}
