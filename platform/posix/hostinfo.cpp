// Facts of the host: free space, the fallback temporary directory and random bytes.
#include "platform/hostops.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/posix/errors.h"
#include "platform/posix/hostpath.h"

using namespace os2posix;

APIRET HostQueryFreeSpace(PCSZ pszPath, std::uint64_t* pcbFree) {
    if (pszPath == nullptr || pcbFree == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string host;
    APIRET rc = mapPath(pszPath, host);
    if (rc != NO_ERROR) {
        return rc;
    }
    struct statvfs fs;
    if (statvfs(host.c_str(), &fs) != 0) {
        return pathErrnoToOs2(errno, host);
    }
    *pcbFree = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    return NO_ERROR;
}

// "C:\" names the root of the host unless the user mapped drive C somewhere: there a shared
// temporary directory is the sound place, and with a mapping the user chose that drive.
PCSZ HostDefaultTempDir() {
    const char* driveC = std::getenv("OS2_DRIVE_C");
    if (driveC != nullptr && driveC[0] != '\0') {
        return "C:\\";
    }
    return P_tmpdir;
}

APIRET HostRandomBytes(PVOID pBuffer, ULONG cb) {
    if (pBuffer == nullptr && cb != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    unsigned char* out = static_cast<unsigned char*>(pBuffer);
    ULONG done = 0;
    while (done < cb) {
        ssize_t got = getrandom(out + done, cb - done, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errnoToOs2(errno);
        }
        done += static_cast<ULONG>(got);
    }
    return NO_ERROR;
}
