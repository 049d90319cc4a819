// Changing and learning the current drive and directory.
#include "platform/os2path.h"
#include "stub/stub.h"

APIRET changeDirectory(const char* directory) {
    if (directory == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // DosSetCurrentDir does not change the default drive, so a drive in the path is selected
    // separately.
    if (const ULONG drive = os2path::driveOf(directory)) {
        DosSetDefaultDisk(drive);
    }
    return DosSetCurrentDir(directory);
}

APIRET queryDriveDirectory(ULONG drive, ULONG queryDrive, char* buffer) {
    // Drives count from 1: 3 gives 0x43, 'C'.
    buffer[0] = static_cast<char>(0x40 + drive);
    buffer[1] = ':';
    buffer[2] = '\\';
    buffer[3] = '\0';
    // DosQueryCurrentDir leaves out drive and leading backslash; buffer must hold STUB_PATH_SIZE
    // bytes, three taken by the prefix.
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
    // 0 asks for the default drive.
    return queryDriveDirectory(drive, 0, buffer);
}
