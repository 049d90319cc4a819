// The private directory that an installer is unpacked into. The temporary directory may be
// shared with other users, who could put a program of their own there under the installer's
// name; a directory that the stub has just made for itself under a name nobody can guess,
// open to its owner alone, cannot hold anything the stub did not put there. That holds only
// while nobody else can rename entries of the temporary directory, so one that others could
// swap the directory in is refused, and the directory's path is checked again before each use.
#include <cstdio>

#include "stub/stub.h"

namespace {

constexpr char WORK_DIRECTORY_FAILED[] =
    "Can't create a directory for unpacking Tamsel in the temporary directory:\n";
constexpr char WORK_DIRECTORY_CHANGED[] =
    "The directory that Tamsel was unpacked into has been changed by someone else:\n";

// The directory made last; the platform holds it for this process until it is removed.
HPRIVDIR heldDirectory = 0;

// The answers of making a directory under a name that is there already, whoever made it.
bool nameTaken(APIRET rc) {
    return rc == ERROR_ACCESS_DENIED || rc == ERROR_FILE_EXISTS || rc == ERROR_ALREADY_EXISTS;
}

// Why the temporary directory cannot take a directory of ours, in the user's terms.
const char* failureReason(APIRET rc) {
    switch (rc) {
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
        // Upper and lower case count: a look-alike of another spelling is not taken.
        return "\nIt does not exist as spelled.";
    case ERROR_ACCESS_DENIED:
        return "\nOthers could change what is unpacked there: it and every directory above it "
               "must belong to you or to the administrator, with no group but your own allowed "
               "to write, and others only with the sticky bit.";
    case ERROR_INVALID_DRIVE:
        return "\nIt lies outside the mapped drives.";
    case ERROR_CANNOT_MAKE:
        return "\nIt cannot be written.";
    case ERROR_DISK_FULL:
        return "\nIt is full.";
    case ERROR_TOO_MANY_OPEN_FILES:
        return "\nToo many files are open.";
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
    buffer[0] = '\0';
    heldDirectory = 0;
    APIRET rc = HostCheckTempDir(tempDirectory);
    if (rc != NO_ERROR) {
        setErrorMessage(WORK_DIRECTORY_FAILED, shownTempDirectory(tempDirectory), failureReason(rc));
        return 0;
    }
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
    setErrorMessage(WORK_DIRECTORY_FAILED, shownTempDirectory(tempDirectory),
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

int checkWorkDirectory(const char* workDirectory) {
    if (HostCheckPrivateDir(heldDirectory) == NO_ERROR) {
        return 1;
    }
    setErrorMessage(WORK_DIRECTORY_CHANGED, workDirectory, "\nTamsel was not started.");
    return 0;
}

void removeStaleWorkDirectories(const char* tempDirectory) {
    // A directory that fails the rule is not one to work in at all.
    if (HostCheckTempDir(tempDirectory) == NO_ERROR) {
        HostRemoveStaleDirs(tempDirectory, WORK_DIRECTORY_PREFIX, nullptr);
    }
}
