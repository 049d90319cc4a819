// The private directory that the installer is unpacked into. The temporary directory may be
// shared with other users, who could put a program of their own there under the installer's
// name; a directory that the stub has just made for itself, open to its owner alone, cannot
// hold anything the stub did not put there.
#include <cstdio>

#include "stub/stub.h"

namespace {

constexpr char WORK_DIRECTORY_FAILED[] =
    "Can't create a directory for unpacking Tamsel in the temporary directory:\n";

// DosCreateDir's answers for a name that is there already, whoever made it.
bool nameTaken(APIRET rc) {
    return rc == ERROR_ACCESS_DENIED || rc == ERROR_FILE_EXISTS || rc == ERROR_ALREADY_EXISTS;
}

ULONG processId() {
    PIB* pib = nullptr;
    if (DosGetInfoBlocks(nullptr, &pib) != NO_ERROR || pib == nullptr) {
        return 0; // still a usable name; the attempts tell the names apart
    }
    return pib->pib_ulpid;
}

} // namespace

void workDirectoryName(ULONG pid, int attempt, char* name) {
    // The attempt goes into the top byte, so that each attempt of one process differs.
    ULONG value = pid ^ (static_cast<ULONG>(attempt) << 24);
    std::snprintf(name, WORK_DIRECTORY_NAME_SIZE, "TSL%08lX", static_cast<unsigned long>(value));
}

int createWorkDirectory(const char* tempDirectory, char* buffer) {
    const ULONG pid = processId();
    for (int attempt = 0; attempt < WORK_DIRECTORY_ATTEMPTS; ++attempt) {
        char name[WORK_DIRECTORY_NAME_SIZE];
        workDirectoryName(pid, attempt, name);
        if (joinPathOrReport(buffer, STUB_PATH_SIZE, tempDirectory, name) == nullptr) {
            return 0;
        }
        APIRET rc = DosCreateDir(buffer, nullptr);
        if (rc == NO_ERROR) {
            return 1;
        }
        if (!nameTaken(rc)) {
            break;
        }
    }
    buffer[0] = '\0';
    setErrorMessage(WORK_DIRECTORY_FAILED, tempDirectory);
    return 0;
}

void removeWorkDirectory(const char* tempDirectory, const char* workDirectory) {
    deleteFiles(workDirectory, installerFiles, INSTALLER_FILE_COUNT);
    changeDirectory(tempDirectory);
    DosDeleteDir(workDirectory);
}
