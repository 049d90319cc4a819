// The current drive and each drive's current directory. The host working directory always
// follows the current drive's directory, so host-relative paths and OS/2 ones agree.
#include "platform/os2.h"
#include "platform/posix/drives.h"
#include "platform/posix/errors.h"
#include "platform/posix/hostpath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace os2posix;

namespace {

// The host directory of a drive's own current directory.
std::string hostDirOf(const std::string& root, const std::string& dir) {
    std::string host = root;
    if (dir.empty())
        return host;
    if (host.back() != '/')
        host += '/';
    for (char c : dir)
        host += c == '\\' ? '/' : c;
    return host;
}

} // namespace

APIRET DosSetDefaultDisk(ULONG disknum) {
    std::string root;
    const APIRET rc = driveRoot(disknum, root);
    if (rc != NO_ERROR)
        return rc;
    std::string dir;
    if (!driveDir(disknum, dir))
        dir.clear();
    if (chdir(hostDirOf(root, dir).c_str()) != 0)
        return dirErrnoToOs2(errno);
    setCurrentDrive(disknum);
    return NO_ERROR;
}

// A path with a drive sets that drive's directory (and the working directory when the drive
// is current). A path without one is a host path: the drive that holds it (the current drive
// when it does, else the one with the longest root) becomes current with it.
APIRET DosSetCurrentDir(PCSZ pszDir) {
    if (!pszDir)
        return ERROR_INVALID_PARAMETER;
    std::string host;
    const APIRET rc = mapPath(pszDir, host);
    if (rc != NO_ERROR)
        return rc;
    struct stat st;
    if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return ERROR_PATH_NOT_FOUND;
    const std::string real = canonicalPath(host);
    const ULONG current = currentDrive();
    ULONG drive = current;
    std::string dir;
    const bool named = driveOfPath(pszDir, drive);
    if (named) {
        if (!dirOnDrive(drive, real, dir))
            return ERROR_PATH_NOT_FOUND; // a link that leads off the drive
    } else if (!locateHostDir(real, current, drive, dir)) {
        return ERROR_PATH_NOT_FOUND; // no drive reaches it
    }
    const bool moves = drive == current || !named;
    if (moves && chdir(host.c_str()) != 0)
        return dirErrnoToOs2(errno);
    setDriveDir(drive, dir);
    if (moves)
        setCurrentDrive(drive);
    return NO_ERROR;
}

APIRET DosQueryCurrentDisk(ULONG* pdisknum, ULONG* plogical) {
    if (!pdisknum)
        return ERROR_INVALID_PARAMETER;
    *pdisknum = currentDrive();
    if (plogical) {
        ULONG map = 0;
        std::string root;
        for (ULONG d = 1; d <= DRIVE_COUNT; ++d)
            if (driveRoot(d, root) == NO_ERROR)
                map |= 1u << (d - 1);
        *plogical = map;
    }
    return NO_ERROR;
}

APIRET DosQueryCurrentDir(ULONG disknum, PBYTE pBuf, ULONG* pcbBuf) {
    if (!pcbBuf)
        return ERROR_INVALID_PARAMETER;
    const ULONG drive = disknum == 0 ? currentDrive() : disknum;
    std::string root;
    const APIRET rc = driveRoot(drive, root);
    if (rc != NO_ERROR)
        return rc;
    std::string dir;
    if (!driveDir(drive, dir))
        return ERROR_PATH_NOT_FOUND; // the working directory lies outside the drive
    const ULONG need = static_cast<ULONG>(dir.size() + 1);
    if (*pcbBuf < need) {
        *pcbBuf = need;
        return ERROR_BUFFER_OVERFLOW;
    }
    if (!pBuf)
        return ERROR_INVALID_PARAMETER;
    std::memcpy(pBuf, dir.c_str(), need);
    return NO_ERROR;
}
