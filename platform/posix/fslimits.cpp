// What a file may take on the host: the free space and the allocation unit of a file system, in
// which the space of every file is counted, and the file size limit of the process (ulimit -f).
#include "platform/hostops.h"

#include <cerrno>
#include <cstdint>
#include <string>

#include <sys/resource.h>
#include <sys/statvfs.h>

#include "platform/posix/errors.h"
#include "platform/posix/hostpath.h"

using namespace os2posix;

namespace {

// The file system where an OS/2 path lies, as statvfs describes it.
APIRET fileSystemOf(PCSZ path, struct statvfs& fs) {
    std::string host;
    APIRET rc = mapPath(path, host);
    if (rc != NO_ERROR) {
        return rc;
    }
    if (statvfs(host.c_str(), &fs) != 0) {
        return pathErrnoToOs2(errno, host);
    }
    return NO_ERROR;
}

} // namespace

APIRET HostQueryFreeSpace(PCSZ pszPath, std::uint64_t* pcbFree) {
    if (pszPath == nullptr || pcbFree == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    struct statvfs fs;
    const APIRET rc = fileSystemOf(pszPath, fs);
    if (rc != NO_ERROR) {
        return rc;
    }
    *pcbFree = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    return NO_ERROR;
}

APIRET HostQueryAllocationUnit(PCSZ pszPath, ULONG* pcbUnit) {
    if (pszPath == nullptr || pcbUnit == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    struct statvfs fs;
    const APIRET rc = fileSystemOf(pszPath, fs);
    if (rc != NO_ERROR) {
        return rc;
    }
    const std::uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    *pcbUnit = unit != 0 && unit <= std::uint64_t(UINT32_MAX) ? static_cast<ULONG>(unit) : 1;
    return NO_ERROR;
}

APIRET HostQueryFileSizeLimit(std::uint64_t* pcbLimit) {
    if (pcbLimit == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) {
        return errnoToOs2(errno);
    }
    *pcbLimit =
        limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
    return NO_ERROR;
}
