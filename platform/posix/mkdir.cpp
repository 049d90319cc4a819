// Creating and removing directories. A new directory is the owner's alone (mode 0700), so that
// a directory made inside a shared one can be used without anybody else putting files into it.
#include "platform/os2.h"
#include "platform/posix/errors.h"
#include "platform/posix/hostpath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

using namespace os2posix;

APIRET DosCreateDir(PCSZ pszDirName, PVOID peaop2) {
    if (peaop2 != nullptr)
        return ERROR_INVALID_PARAMETER; // extended attributes are not kept here
    std::string host;
    const APIRET rc = mapPath(pszDirName, host);
    if (rc != NO_ERROR)
        return rc;
    // mkdir never follows a link at the last component: any existing name fails.
    return mkdir(host.c_str(), 0700) == 0 ? NO_ERROR : dirErrnoToOs2(errno);
}

APIRET DosDeleteDir(PCSZ pszDir) {
    std::string host;
    const APIRET rc = mapPath(pszDir, host);
    if (rc != NO_ERROR)
        return rc;
    // OS/2 cannot remove the current directory; the host could, leaving the process in a
    // directory that no longer exists.
    struct stat target, current;
    if (lstat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode) && stat(".", &current) == 0 &&
        target.st_dev == current.st_dev && target.st_ino == current.st_ino)
        return ERROR_CURRENT_DIRECTORY;
    // rmdir does not follow a link either: a link is no directory.
    return rmdir(host.c_str()) == 0 ? NO_ERROR : dirErrnoToOs2(errno);
}
