// The private directory that an installer is unpacked into. The temporary directory may be
// shared with other users, who could put a program of their own there under the installer's
// name; a directory that the stub has just made for itself under a name nobody can guess,
// open to its owner alone, cannot hold anything the stub did not put there.
#include <cstdio>

#include "stub/stub.h"

namespace {

constexpr char WORK_DIRECTORY_FAILED[] =
    "Can't create a directory for unpacking Tamsel in the temporary directory:\n";

// The directory made last; the platform holds it for this process until it is removed.
HPRIVDIR heldDirectory = 0;

// DosCreateDir's answers for a name that is there already, whoever made it.
bool nameTaken(APIRET rc) {
    return rc == ERROR_ACCESS_DENIED || rc == ERROR_FILE_EXISTS || rc == ERROR_ALREADY_EXISTS;
}

// Why the temporary directory cannot take a directory of ours, in the user's terms.
const char* failureReason(APIRET rc) {
    switch (rc) {
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
        return "\nIt does not exist.";
    case ERROR_INVALID_DRIVE:
        return "\nIt lies outside the mapped drives.";
    case ERROR_CANNOT_MAKE:
        return "\nIt cannot be written.";
    case ERROR_DISK_FULL:
        return "\nIt is full.";
    default:
        return nullptr;
    }
}

} // namespace

void workDirectoryName(ULONG value, char* name) {
    std::snprintf(name, WORK_DIRECTORY_NAME_SIZE, "%s%08lX", WORK_DIRECTORY_PREFIX,
                  static_cast<unsigned long>(value));
}

int createWorkDirectory(const char* tempDirectory, char* buffer) {
    APIRET rc = NO_ERROR;
    for (int attempt = 0; attempt < WORK_DIRECTORY_ATTEMPTS; ++attempt) {
        ULONG value = 0;
        rc = HostRandomBytes(&value, sizeof value);
        if (rc != NO_ERROR) {
            break;
        }
        char name[WORK_DIRECTORY_NAME_SIZE];
        workDirectoryName(value, name);
        if (joinPathOrReport(buffer, STUB_PATH_SIZE, tempDirectory, name) == nullptr) {
            return 0;
        }
        rc = HostCreatePrivateDir(buffer, &heldDirectory);
        if (rc == NO_ERROR) {
            return 1;
        }
        if (!nameTaken(rc)) {
            break;
        }
    }
    buffer[0] = '\0';
    heldDirectory = 0;
    // Every name taken says nothing about the directory itself.
    setErrorMessage(WORK_DIRECTORY_FAILED, tempDirectory,
                    nameTaken(rc) ? nullptr : failureReason(rc));
    return 0;
}

void removeWorkDirectory(const char* tempDirectory, const char* workDirectory) {
    if (heldDirectory == 0 || workDirectory[0] == '\0') {
        return;
    }
    changeDirectory(tempDirectory);
    HostRemovePrivateDir(heldDirectory);
    heldDirectory = 0;
}

void removeStaleWorkDirectories(const char* tempDirectory) {
    HostRemoveStaleDirs(tempDirectory, WORK_DIRECTORY_PREFIX, nullptr);
}
