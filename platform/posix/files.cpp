// The OS/2 file calls: open, position, read, close, path information and deletion.
#include "platform/posix/files.h"
#include "platform/os2.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/errors.h"
#include "platform/posix/filestat.h"
#include "platform/posix/hostpath.h"
#include "platform/posix/readhold.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <set>

namespace os2posix {

namespace {

// DosOpen's action codes.
constexpr ULONG FILE_EXISTED = 1;
constexpr ULONG FILE_CREATED = 2;
constexpr ULONG FILE_TRUNCATED = 3;

// The descriptors that DosOpen handed out and that are still open. An OS/2 handle here is the
// descriptor number itself, so this set is what keeps the other calls from reading, moving or
// closing a descriptor that the process opened by other means.
std::set<int> openHandles;

bool known(HFILE h) {
    return openHandles.count(static_cast<int>(h)) != 0;
}

// "/tmp/a.txt" gives "a.txt", a name without a slash is returned whole, and a path that ends in a
// slash gives "".
std::string lastName(const std::string& host) {
    const std::size_t slash = host.find_last_of('/');
    return slash == std::string::npos ? host : host.substr(slash + 1);
}

APIRET accessFlags(ULONG mode, int& flags) {
    // Only the low three bits select the access; DosOpen reads the sharing mode from bits 0x70 of
    // the same word.
    switch (mode & 0x7) {
    case OPEN_ACCESS_READONLY:
        flags = O_RDONLY;
        return NO_ERROR;
    case OPEN_ACCESS_WRITEONLY:
        flags = O_WRONLY;
        return NO_ERROR;
    case OPEN_ACCESS_READWRITE:
        flags = O_RDWR;
        return NO_ERROR;
    }
    return ERROR_INVALID_ACCESS;
}

// Opens the host file as the open flags say; the file's status (exists or not) is known.
APIRET openHost(const std::string& host, bool exists, ULONG openFlags, int access, ULONG attribute,
                int& fd, ULONG& action) {
    // The low four bits say what to do with an existing file and the next four what to do with a
    // missing one; both are checked before the host is touched.
    const ULONG ifExists = openFlags & 0x0F;
    const ULONG ifNew = openFlags & 0xF0;
    if (ifExists > OPEN_ACTION_REPLACE_IF_EXISTS ||
        (ifNew != OPEN_ACTION_FAIL_IF_NEW && ifNew != OPEN_ACTION_CREATE_IF_NEW))
        return ERROR_INVALID_PARAMETER;
    // O_NONBLOCK keeps a FIFO from blocking the open; it is dropped again below.
    int flags = access | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (exists) {
        if (ifExists == OPEN_ACTION_FAIL_IF_EXISTS)
            return ERROR_OPEN_FAILED;
        if (ifExists == OPEN_ACTION_REPLACE_IF_EXISTS) {
            // Truncation needs write access: POSIX leaves O_TRUNC with O_RDONLY undefined.
            if (access == O_RDONLY)
                return ERROR_INVALID_ACCESS;
            flags |= O_TRUNC;
        }
        action = ifExists == OPEN_ACTION_REPLACE_IF_EXISTS ? FILE_TRUNCATED : FILE_EXISTED;
        fd = open(host.c_str(), flags);
    } else {
        if (ifNew == OPEN_ACTION_FAIL_IF_NEW) {
            const APIRET missing = missingCode(host);
            return missing == ERROR_PATH_NOT_FOUND ? missing : ERROR_OPEN_FAILED;
        }
        const mode_t perm = (attribute & FILE_READONLY) ? 0444 : 0666;
        action = FILE_CREATED;
        // O_EXCL keeps FILE_CREATED true: if another process makes the file after DosOpen's stat,
        // the open fails with EEXIST, which becomes ERROR_FILE_EXISTS, instead of opening a file
        // that is not new.
        fd = open(host.c_str(), flags | O_CREAT | O_EXCL, perm);
    }
    if (fd < 0)
        return pathErrnoToOs2(errno, host);
    dropNonBlock(fd);
    return NO_ERROR;
}

} // namespace

void resetFiles() {
    // The set is cleared only after the loop, since erasing the current element inside it would
    // invalidate the iterator. Each hold is dropped before the close because the host may reuse
    // the number at once afterwards.
    for (int fd : openHandles) {
        forgetHold(fd);
        close(fd);
    }
    openHandles.clear();
}

} // namespace os2posix

using namespace os2posix;

APIRET DosOpen(PCSZ pszFileName, HFILE* phf, ULONG* pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, PVOID /*peaop2*/) {
    if (!phf)
        return ERROR_INVALID_PARAMETER;
    int access = O_RDONLY;
    APIRET rc = accessFlags(fsOpenMode, access);
    if (rc != NO_ERROR)
        return rc;
    std::string host;
    rc = mapPath(pszFileName, host);
    if (rc != NO_ERROR)
        return rc;
    struct stat st;
    const bool exists = stat(host.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return ERROR_ACCESS_DENIED;
    int fd = -1;
    ULONG action = 0;
    rc = openHost(host, exists, fsOpenFlags, access, ulAttribute, fd, action);
    if (rc != NO_ERROR)
        return rc;
    // cbFile sizes only a file just created or truncated; an existing file that is merely opened
    // keeps its length. The code is taken from errno before close can change it.
    if (action != FILE_EXISTED && cbFile > 0 && ftruncate(fd, cbFile) != 0) {
        rc = errnoToOs2(errno);
        close(fd);
        return rc;
    }
    fd = highHandle(fd);
    if (fd < 0)
        return errnoToOs2(errno);
    // Deny-write on a file opened for reading: a read lease, where the host lets the user take
    // one (the user's own file on a file system that has them). Root's files and read-only
    // media need none; elsewhere the sharing mode stays advisory.
    const ULONG share = fsOpenMode & 0x70;
    // Only EAGAIN refuses the open; with any other result it goes on, with or without a lease.
    if (access == O_RDONLY &&
        (share == OPEN_SHARE_DENYWRITE || share == OPEN_SHARE_DENYREADWRITE) &&
        holdAgainstWriters(fd) == EAGAIN) {
        close(fd);
        return ERROR_SHARING_VIOLATION; // a process holds it open for writing
    }
    // Registered last, after every step that can fail, so a failed open leaves no entry and does
    // not write to the caller's variables.
    openHandles.insert(fd);
    *phf = static_cast<HFILE>(fd);
    if (pulAction)
        *pulAction = action;
    return NO_ERROR;
}

// Works out the absolute target first and seeks once, so a refused move leaves the position alone:
// at position 10, moving by -20 from FILE_CURRENT gives -10 and ERROR_NEGATIVE_SEEK, and the
// position stays 10.
APIRET DosSetFilePtr(HFILE hFile, LONG ib, ULONG method, ULONG* ibActual) {
    if (!known(hFile))
        return ERROR_INVALID_HANDLE;
    const int fd = static_cast<int>(hFile);
    off_t base = 0;
    switch (method) {
    case FILE_BEGIN:
        break;
    case FILE_CURRENT:
        // A seek by 0 reports the position without moving it; on a pipe it fails with ESPIPE,
        // which becomes ERROR_SEEK_ON_DEVICE.
        base = lseek(fd, 0, SEEK_CUR);
        break;
    case FILE_END: {
        struct stat st;
        base = fstat(fd, &st) == 0 ? st.st_size : -1;
        break;
    }
    default:
        return ERROR_INVALID_PARAMETER;
    }
    if (base < 0)
        return errnoToOs2(errno);
    const long long target = static_cast<long long>(base) + ib;
    if (target < 0)
        return ERROR_NEGATIVE_SEEK;
    // The position must fit the ULONG returned in ibActual: 4294967290 plus 10 is refused with
    // ERROR_SEEK instead of wrapping to 4.
    if (target > static_cast<long long>(std::numeric_limits<ULONG>::max()))
        return ERROR_SEEK;
    if (lseek(fd, static_cast<off_t>(target), SEEK_SET) < 0)
        return errnoToOs2(errno);
    if (ibActual)
        *ibActual = static_cast<ULONG>(target);
    return NO_ERROR;
}

APIRET DosRead(HFILE hFile, PVOID pBuffer, ULONG cbRead, ULONG* pcbActual) {
    if (!known(hFile))
        return ERROR_INVALID_HANDLE;
    // A null buffer is accepted only for a read of 0 bytes.
    if (!pcbActual || (!pBuffer && cbRead > 0))
        return ERROR_INVALID_PARAMETER;
    if (writerCame(static_cast<int>(hFile))) {
        *pcbActual = 0;
        return ERROR_SHARING_VIOLATION; // what it reads may be changing
    }
    const long long got = readFull(static_cast<int>(hFile), pBuffer, cbRead);
    if (got < 0) {
        *pcbActual = 0;
        return errnoToOs2(errno);
    }
    *pcbActual = static_cast<ULONG>(got);
    return NO_ERROR;
}

APIRET DosClose(HFILE hFile) {
    // Erasing is both the check and the removal, so the handle is gone even when close reports an
    // error, and a second DosClose gets ERROR_INVALID_HANDLE instead of closing a number that may
    // be in use again.
    if (openHandles.erase(static_cast<int>(hFile)) == 0)
        return ERROR_INVALID_HANDLE;
    forgetHold(static_cast<int>(hFile));
    return close(static_cast<int>(hFile)) == 0 ? NO_ERROR : errnoToOs2(errno);
}

APIRET DosQueryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf) {
    if (ulInfoLevel != FIL_STANDARD || !pInfoBuf)
        return ERROR_INVALID_PARAMETER;
    if (cbInfoBuf < sizeof(FILESTATUS3))
        return ERROR_BUFFER_OVERFLOW;
    std::string host;
    const APIRET rc = mapPath(pszPathName, host);
    if (rc != NO_ERROR)
        return rc;
    struct stat st;
    // stat follows links, so a link is described by its target, and a dangling one is reported as
    // missing.
    if (stat(host.c_str(), &st) != 0)
        return pathErrnoToOs2(errno, host);
    FILESTATUS3 status;
    fillStatus(st, lastName(host), status);
    // Copying from a local structure puts no alignment demand on the caller's buffer, and a larger
    // buffer is left untouched past the structure.
    std::memcpy(pInfoBuf, &status, sizeof(status));
    return NO_ERROR;
}

APIRET DosDelete(PCSZ pszFile) {
    std::string host;
    const APIRET rc = mapPath(pszFile, host);
    if (rc != NO_ERROR)
        return rc;
    struct stat st;
    // lstat looks at the link itself, as unlink does: a link to a directory or a dangling link can
    // be deleted, while a real directory is refused below.
    if (lstat(host.c_str(), &st) != 0)
        return pathErrnoToOs2(errno, host);
    if (S_ISDIR(st.st_mode))
        return ERROR_ACCESS_DENIED;
    if (unlink(host.c_str()) != 0)
        return errnoToOs2(errno);
    return NO_ERROR;
}
