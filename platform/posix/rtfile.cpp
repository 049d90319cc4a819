// The runtime's file calls on host descriptors, and the extraction calls that never follow a
// symbolic link below their root.
#include "platform/rtfile.h"
#include "platform/os2path.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/hostpath.h"
#include "platform/posix/nameindex.h"
#include "platform/posix/readhold.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

using namespace os2posix;

// ---- Descriptors ---------------------------------------------------------------------------

namespace {

// Finishes an open made with O_NONBLOCK (so that a FIFO cannot block it): refuses a directory,
// drops O_NONBLOCK and raises the handle.
int finishOpen(int fd) {
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return -1;
    }
    dropNonBlock(fd);
    return highHandle(fd);
}

mode_t hostPerm(int perm) {
    return (perm & RT_S_IWRITE) ? 0666 : 0444;
}

std::uint32_t clampCount(std::uint32_t n) {
    return n > static_cast<std::uint32_t>(INT_MAX) ? static_cast<std::uint32_t>(INT_MAX) : n;
}

} // namespace

int rtOpen(const char* path, int flags, int /*share*/, int perm) {
    std::string host;
    if (mapPath(path, host) != NO_ERROR)
        return -1;
    int hostFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    switch (flags & 0x3) {
    case RT_O_RDONLY:
        hostFlags |= O_RDONLY;
        break;
    case RT_O_WRONLY:
        hostFlags |= O_WRONLY;
        break;
    case RT_O_RDWR:
        hostFlags |= O_RDWR;
        break;
    default:
        return -1;
    }
    if (flags & RT_O_CREAT)
        hostFlags |= O_CREAT;
    if (flags & RT_O_TRUNC)
        hostFlags |= O_TRUNC;
    if (flags & RT_O_EXCL)
        hostFlags |= O_EXCL;
    return finishOpen(open(host.c_str(), hostFlags, hostPerm(perm)));
}

int rtRead(int handle, void* buffer, std::uint32_t n) {
    n = clampCount(n);
    // A candidate held against writers that a writer has come for may be changing under the
    // reader: what it reads from then on is not what was checked.
    if (writerCame(handle)) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(readFull(handle, buffer, n));
}

int rtWrite(int handle, const void* buffer, std::uint32_t n) {
    n = clampCount(n);
    const char* in = static_cast<const char*>(buffer);
    std::uint32_t done = 0;
    while (done < n) {
        const ssize_t put = write(handle, in + done, n - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) // a full medium: what was written so far is the answer
            return done > 0 || put == 0 ? static_cast<int>(done) : -1;
        done += static_cast<std::uint32_t>(put);
    }
    return static_cast<int>(done);
}

std::int64_t rtSeek(int handle, std::int64_t position) {
    if (position < 0)
        return -1;
    const off_t at = lseek(handle, static_cast<off_t>(position), SEEK_SET);
    return at < 0 ? -1 : static_cast<std::int64_t>(at);
}

std::int64_t rtTell(int handle) {
    const off_t at = lseek(handle, 0, SEEK_CUR);
    return at < 0 ? -1 : static_cast<std::int64_t>(at);
}

std::int64_t rtLength(int handle) {
    struct stat st;
    if (fstat(handle, &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_size);
}

int rtClose(int handle) {
    if (handle < 3)
        return -1;
    noteDirClosed(handle);
    forgetHold(handle);
    return close(handle) == 0 ? 0 : -1;
}

int rtMkdir(const char* path) {
    std::string host;
    if (mapPath(path, host) != NO_ERROR)
        return -1;
    return mkdir(host.c_str(), 0777) == 0 ? 0 : -1;
}

int rtSetTimes(int handle, std::int64_t accessTime, std::int64_t modifyTime) {
    struct timespec times[2] = {};
    times[0].tv_sec = static_cast<time_t>(accessTime);
    times[1].tv_sec = static_cast<time_t>(modifyTime);
    return futimens(handle, times) == 0 ? 0 : -1;
}

// ---- Extraction below a root ---------------------------------------------------------------

namespace {

// The root of an extraction, opened as named: a descriptor, or -1.
int openRoot(const char* root) {
    std::string host = ".";
    if (*root && mapPath(root, host) != NO_ERROR)
        return -1;
    return open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Opens the directory name in dirfd without following a link, made first when create is set
// and nothing of that name exists: a descriptor, or -1.
int openDirAt(int dirfd, const std::string& name, bool create) {
    std::string found;
    const bool exists = lookupNoCase(dirfd, name, found);
    if (!exists && create) {
        if (mkdirat(dirfd, name.c_str(), 0777) == 0)
            noteCreated(dirfd, name);
        else if (errno != EEXIST)
            return -1;
    }
    const char* entry = exists ? found.c_str() : name.c_str();
    const int fd = openat(dirfd, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 && errno == ENOTDIR && fstatat(dirfd, entry, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        errno = ELOOP; // a link is refused as a link, not taken for a file
    return fd;
}

int createAt(int dirfd, const std::string& name, int perm) {
    std::string found;
    if (!lookupNoCase(dirfd, name, found)) {
        // Nothing of that name: a file made here is a new, empty regular file of our own with
        // one name, so it needs none of the checks below.
        const int fd =
            openat(dirfd, name.c_str(),
                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, hostPerm(perm));
        if (fd >= 0) {
            noteCreated(dirfd, name);
            return highHandle(fd);
        }
        if (errno != EEXIST)
            return -1;
        found = name; // made by someone else meanwhile
    }
    const int fd =
        openat(dirfd, found.c_str(),
               O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, hostPerm(perm));
    if (fd < 0)
        return -1;
    // Only a regular file of our own, with no other name, may be emptied; anything else is
    // left as it was.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink > 1) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    dropNonBlock(fd);
    if (ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    return highHandle(fd);
}

int removeAt(int dirfd, const std::string& name) {
    std::string found;
    if (!lookupNoCase(dirfd, name, found)) {
        errno = ENOENT;
        return -1;
    }
    struct stat st;
    if (fstatat(dirfd, found.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        unlinkat(dirfd, found.c_str(), 0) != 0)
        return -1;
    noteRemoved(dirfd, found);
    return 0;
}

// A directory handle given out: its name index is kept while the handle is open.
int heldDir(int fd) {
    if (fd >= 0)
        noteDirHeld(fd);
    return fd;
}

// Opens the root and walks every directory component of name below it without following a
// symbolic link. Gives the descriptor of the last component's directory and that component,
// or -1.
int walkBelow(const char* root, const char* name, std::string& last) {
    if (!root || !os2path::isSafeBelowRoot(name))
        return -1;
    const std::vector<std::string> parts = os2path::components(name);
    int dirfd = openRoot(root);
    for (std::size_t i = 0; dirfd >= 0 && i + 1 < parts.size(); ++i) {
        const int next = openDirAt(dirfd, parts[i], false);
        close(dirfd);
        dirfd = next;
    }
    if (dirfd < 0)
        return -1;
    last = parts.back();
    return dirfd;
}

} // namespace

int rtCreateBelow(const char* root, const char* name, int /*share*/, int perm) {
    std::string last;
    const int dirfd = walkBelow(root, name, last);
    if (dirfd < 0)
        return -1;
    const int fd = createAt(dirfd, last, perm);
    close(dirfd);
    return fd;
}

int rtRemoveBelow(const char* root, const char* name) {
    std::string last;
    const int dirfd = walkBelow(root, name, last);
    if (dirfd < 0)
        return -1;
    const int rc = removeAt(dirfd, last);
    close(dirfd);
    return rc;
}

int rtOpenDir(const char* root) {
    return root ? heldDir(highHandle(openRoot(root))) : -1;
}

int rtOpenDirAt(int dirHandle, const char* name, int create) {
    return os2path::isOneComponent(name)
               ? heldDir(highHandle(openDirAt(dirHandle, name, create != 0)))
               : -1;
}

int rtCreateAt(int dirHandle, const char* name, int /*share*/, int perm) {
    return os2path::isOneComponent(name) ? createAt(dirHandle, name, perm) : -1;
}

int rtCreateNewAt(int dirHandle, const char* name, int /*share*/, int perm) {
    if (!os2path::isOneComponent(name))
        return -1;
    std::string found;
    if (lookupNoCase(dirHandle, name, found)) {
        errno = EEXIST;
        return -1;
    }
    // O_EXCL: an entry put there meanwhile under the exact name is not opened either.
    const int fd =
        openat(dirHandle, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
               hostPerm(perm));
    if (fd < 0)
        return -1;
    noteCreated(dirHandle, name);
    return highHandle(fd);
}

int rtRemoveAt(int dirHandle, const char* name) {
    return os2path::isOneComponent(name) ? removeAt(dirHandle, name) : -1;
}

int rtHandleLimit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    return limit.rlim_cur > static_cast<rlim_t>(INT_MAX) ? INT_MAX
                                                         : static_cast<int>(limit.rlim_cur);
}
