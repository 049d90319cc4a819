// Changing and learning the current drive and directory.
#include "stub/stub.h"

bool hasDrive(const char* path) {
    return path[0] != '\0' && path[1] == ':';
}

ULONG driveNumber(char letter) {
    return (static_cast<unsigned char>(letter) & 0xDF) - 0x40;
}

APIRET changeDirectory(const char* directory) {
    if (directory == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (hasDrive(directory)) {
        DosSetDefaultDisk(driveNumber(directory[0]));
    }
    return DosSetCurrentDir(directory);
}

APIRET queryDriveDirectory(ULONG drive, ULONG queryDrive, char* buffer) {
    buffer[0] = static_cast<char>(0x40 + drive);
    buffer[1] = ':';
    buffer[2] = '\\';
    buffer[3] = '\0';
    ULONG length = STUB_PATH_SIZE - 3;
    return DosQueryCurrentDir(queryDrive, reinterpret_cast<PBYTE>(buffer + 3), &length);
}

APIRET queryCurrentDirectory(char* buffer) {
    ULONG drive = 0;
    ULONG logical = 0;
    APIRET rc = DosQueryCurrentDisk(&drive, &logical);
    if (rc != NO_ERROR) {
        return rc;
    }
    return queryDriveDirectory(drive, 0, buffer);
}
