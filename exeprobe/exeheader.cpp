// The executable header reader: follows the DOS header to a linear header and reads the module
// description from the first entry of the non-resident name table.
#include <cstdlib>
#include <cstring>

#include "exeprobe/exeprobe.h"

namespace {

constexpr ULONG NAME_TABLE_READ_SIZE = 2000;

constexpr ULONG OPEN_FLAGS = OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS;
// Deny-write: the headers read are the program's, not a writer's bytes coming in meanwhile.
constexpr ULONG OPEN_MODE = OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE | OPEN_FLAGS_NOINHERIT |
                            OPEN_FLAGS_SEQUENTIAL | OPEN_FLAGS_FAIL_ON_ERROR;
static_assert(OPEN_MODE == 0x21A0, "read-only, deny write, no inherit, sequential, fail on error");

// Positions in the file are unsigned 32-bit; DosSetFilePtr takes them as a signed distance, so
// a position beyond 2 GiB becomes negative and the platform refuses it.
APIRET seekTo(HFILE file, ULONG position) {
    ULONG actual = 0;
    return DosSetFilePtr(file, static_cast<LONG>(position), FILE_BEGIN, &actual);
}

template <typename T = BYTE> T* allocZeroed(ULONG size = sizeof(T)) {
    return static_cast<T*>(std::calloc(size, 1));
}

void setTargetOs(ExeInfo* info, BYTE osType) {
    switch (osType) {
    case 1: // OS/2
        info->targetOs = EXE_OS_OS2;
        info->is32Bit = 1;
        break;
    case 2: // Windows
        info->targetOs = EXE_OS_WINDOWS;
        break;
    case 3: // DOS 4.x
        info->targetOs = EXE_OS_DOS4;
        break;
    case 4: // Windows 386
        info->targetOs = EXE_OS_WIN386;
        info->is32Bit = 1;
        break;
    default:
        info->targetOs = EXE_OS_UNKNOWN;
        break;
    }
}

// Reads the 196-byte linear header at position, which must carry "LX" or "LE". The signature
// buffer and the header copy are cleared first, so a short read never passes a test on bytes
// that the file did not deliver.
APIRET readLinearHeader(ExeInfo* info, ULONG position) {
    BYTE signature[2] = {0, 0};
    ULONG got = 0;
    APIRET rc = seekTo(info->file, position);
    if (rc != NO_ERROR)
        return rc;
    rc = DosRead(info->file, signature, sizeof signature, &got);
    if (rc != NO_ERROR)
        return rc;
    seekTo(info->file, position); // back to the header's start; a failure shows in the read
    const bool lx = signature[0] == 'L' && signature[1] == 'X';
    const bool le = signature[0] == 'L' && signature[1] == 'E';
    if (!lx && !le)
        return ERROR_INVALID_EXE_SIGNATURE;
    info->format = EXE_FORMAT_LINEAR;
    info->linearHeader = allocZeroed<ExeLinearHeader>();
    if (!info->linearHeader)
        return ERROR_NOT_ENOUGH_MEMORY;
    rc = DosRead(info->file, info->linearHeader, EXE_LINEAR_HEADER_SIZE, &info->linearHeaderRead);
    if (rc != NO_ERROR)
        return rc;
    // A header cut short leaves the target unknown; the open still succeeds.
    if (info->linearHeaderRead == EXE_LINEAR_HEADER_SIZE)
        setTargetOs(info, info->linearHeader->osType);
    return NO_ERROR;
}

// Reads the DOS header and decides between a plain DOS executable, a linear header behind the
// DOS stub and a linear header at the start of the file.
APIRET readHeaders(ExeInfo* info) {
    info->dosHeader = allocZeroed<ExeDosHeader>();
    if (!info->dosHeader)
        return ERROR_NOT_ENOUGH_MEMORY;
    APIRET rc = seekTo(info->file, 0);
    if (rc != NO_ERROR)
        return rc;
    rc = DosRead(info->file, info->dosHeader, EXE_DOS_HEADER_SIZE, &info->dosHeaderRead);
    if (rc != NO_ERROR)
        return rc;
    const ExeDosHeader& dos = *info->dosHeader;
    if (dos.signature != EXE_DOS_SIGNATURE) {
        std::free(info->dosHeader);
        info->dosHeader = nullptr;
        return readLinearHeader(info, 0);
    }
    if (dos.relocOffset < EXE_MIN_RELOC_FOR_NEW_HEADER) {
        info->format = EXE_FORMAT_DOS;
        info->targetOs = EXE_OS_DOS;
        return NO_ERROR;
    }
    return readLinearHeader(info, dos.newHeader);
}

} // namespace

APIRET exeOpen(PCSZ path, ExeInfo** result) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    ExeInfo* info = static_cast<ExeInfo*>(std::calloc(1, sizeof(ExeInfo)));
    if (!info)
        return ERROR_NOT_ENOUGH_MEMORY;
    HFILE file = 0;
    ULONG action = 0;
    APIRET rc = DosOpen(path, &file, &action, 0, FILE_NORMAL, OPEN_FLAGS, OPEN_MODE, nullptr);
    if (rc != NO_ERROR) {
        std::free(info);
        return rc;
    }
    info->file = file;
    rc = readHeaders(info);
    if (rc != NO_ERROR) {
        exeClose(info);
        return rc;
    }
    *result = info;
    return NO_ERROR;
}

APIRET exeReadDescription(ExeInfo* info) {
    if (!info)
        return ERROR_INVALID_PARAMETER;
    if (info->format != EXE_FORMAT_LINEAR)
        return ERROR_INVALID_EXE_SIGNATURE;
    if (!info->linearHeader)
        return ERROR_INVALID_DATA;
    const ULONG tablePos = info->linearHeader->nameTable;
    if (tablePos == 0)
        return ERROR_INVALID_DATA;
    APIRET rc = seekTo(info->file, tablePos);
    if (rc != NO_ERROR)
        return rc;
    // Cleared, so that a table cut short by the end of the file reads as zero bytes.
    BYTE* buffer = allocZeroed(NAME_TABLE_READ_SIZE + 1);
    if (!buffer)
        return ERROR_NOT_ENOUGH_MEMORY;
    ULONG got = 0;
    rc = DosRead(info->file, buffer, NAME_TABLE_READ_SIZE, &got);
    if (rc != NO_ERROR) {
        std::free(buffer);
        return rc;
    }
    const ULONG length = buffer[0];
    if (length == 0) {
        std::free(buffer);
        return ERROR_INVALID_DATA;
    }
    char* description = static_cast<char*>(std::malloc(length + 1));
    if (!description) {
        std::free(buffer);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    std::memcpy(description, buffer + 1, length);
    description[length] = '\0';
    info->description = description;
    exeSplitDescription(info);
    std::free(buffer);
    return NO_ERROR;
}

APIRET exeClose(ExeInfo* info) {
    if (!info)
        return ERROR_INVALID_PARAMETER;
    std::free(info->dosHeader);
    std::free(info->linearHeader);
    std::free(info->description);
    std::free(info->vendor);
    std::free(info->version);
    std::free(info->descriptionText);
    APIRET rc = NO_ERROR;
    if (info->file != 0)
        rc = DosClose(info->file);
    std::free(info);
    return rc;
}
