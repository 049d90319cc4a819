// The one table from host errno values to OS/2 codes, with its refinements.
#include "platform/posix/errors.h"

#include <sys/stat.h>

#include <cerrno>

namespace os2posix {

// ENOENT cannot tell a missing file from a missing directory; pathErrnoToOs2 and
// dirErrnoToOs2 refine it for callers that know what the call was on.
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

APIRET missingCode(const std::string& hostPath) {
    const std::size_t slash = hostPath.find_last_of('/');
    if (slash == std::string::npos)
        return ERROR_FILE_NOT_FOUND;
    const std::string parent = slash == 0 ? std::string("/") : hostPath.substr(0, slash);
    struct stat st;
    if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

APIRET pathErrnoToOs2(int err, const std::string& hostPath) {
    return err == ENOENT ? missingCode(hostPath) : errnoToOs2(err);
}

APIRET dirErrnoToOs2(int err) {
    switch (err) {
    case ENOENT:
        return ERROR_PATH_NOT_FOUND;
    case EEXIST:
    case ENOTEMPTY:
        return ERROR_ACCESS_DENIED;
    }
    return errnoToOs2(err);
}

} // namespace os2posix
