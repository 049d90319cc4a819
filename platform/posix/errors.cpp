// The names of the OS/2 codes, and the one table from host errno values to them.
#include "platform/os2err.h"
#include "platform/posix/hostpath.h"

#include <cerrno>

const char* os2ErrorName(std::uint32_t code) {
    switch (code) {
#define OS2_ERROR_NAME(name, value)                                                                \
    case value:                                                                                    \
        return #name;
        OS2_ERROR_TABLE(OS2_ERROR_NAME)
#undef OS2_ERROR_NAME
    }
    return "unknown";
}

namespace os2posix {

// ENOENT cannot tell a missing file from a missing directory; callers that know the path
// refine it with missingCode.
APIRET errnoToOs2(int err) {
    switch (err) {
    case 0:
        return NO_ERROR;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ESPIPE:
        return ERROR_SEEK_ON_DEVICE;
    case ENXIO:
    case ENODEV:
        return ERROR_INVALID_DRIVE;
    case ENOEXEC:
        return ERROR_BAD_EXE_FORMAT;
    case EIO:
        return ERROR_GEN_FAILURE;
    }
    return ERROR_GEN_FAILURE;
}

} // namespace os2posix
