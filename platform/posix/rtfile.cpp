// The runtime's file calls on host descriptors, and the extraction calls that never follow a
// symbolic link below their root.
#include "platform/rtfile.h"
#include "platform/os2path.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/hostpath.h"
#include "platform/posix/os2posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

int os2posix::rtOpen(const char* path, int flags, int /*share*/, int perm) {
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

int os2posix::rtRead(int handle, void* buffer, std::uint32_t n) {
    n = clampCount(n);
    return static_cast<int>(readFull(handle, buffer, n));
}

int os2posix::rtWrite(int handle, const void* buffer, std::uint32_t n) {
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

std::int64_t os2posix::rtSeek(int handle, std::int64_t position) {
    if (position < 0)
        return -1;
    const off_t at = lseek(handle, static_cast<off_t>(position), SEEK_SET);
    return at < 0 ? -1 : static_cast<std::int64_t>(at);
}

std::int64_t os2posix::rtTell(int handle) {
    const off_t at = lseek(handle, 0, SEEK_CUR);
    return at < 0 ? -1 : static_cast<std::int64_t>(at);
}

std::int64_t os2posix::rtLength(int handle) {
    struct stat st;
    if (fstat(handle, &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_size);
}

int os2posix::rtClose(int handle) {
    if (handle < 3)
        return -1;
    return close(handle) == 0 ? 0 : -1;
}

int os2posix::rtMkdir(const char* path) {
    std::string host;
    if (mapPath(path, host) != NO_ERROR)
        return -1;
    return mkdir(host.c_str(), 0777) == 0 ? 0 : -1;
}

int os2posix::rtSetTimes(int handle, std::int64_t accessTime, std::int64_t modifyTime) {
    struct timespec times[2] = {};
    times[0].tv_sec = static_cast<time_t>(accessTime);
    times[1].tv_sec = static_cast<time_t>(modifyTime);
    return futimens(handle, times) == 0 ? 0 : -1;
}

// ---- Extraction below a root ---------------------------------------------------------------

namespace {

// The spelling of name in the directory dirfd: as given when it exists (or matches nothing),
// else the entry that matches it without regard to case.
std::string spelled(int dirfd, const std::string& name) {
    struct stat st;
    if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return name;
    std::string found;
    return findNoCase(dirfd, name, found) ? found : name;
}

// Opens the root and walks every directory component of name below it without following a
// symbolic link. Gives the descriptor of the last component's directory and that component's
// spelling, or -1.
int walkBelow(const char* root, const char* name, std::string& last) {
    if (!root || !os2path::isSafeBelowRoot(name))
        return -1;
    const std::vector<std::string> parts = os2path::components(name);
    std::string host = ".";
    if (*root && mapPath(root, host) != NO_ERROR)
        return -1;
    int dirfd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; dirfd >= 0 && i + 1 < parts.size(); ++i) {
        const std::string part = spelled(dirfd, parts[i]);
        const int next =
            openat(dirfd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(dirfd);
        dirfd = next;
    }
    if (dirfd < 0)
        return -1;
    last = spelled(dirfd, parts.back());
    return dirfd;
}

} // namespace

int os2posix::rtMkdirBelow(const char* root, const char* name) {
    std::string last;
    const int dirfd = walkBelow(root, name, last);
    if (dirfd < 0)
        return -1;
    const int rc = mkdirat(dirfd, last.c_str(), 0777);
    close(dirfd);
    return rc == 0 ? 0 : -1;
}

int os2posix::rtCreateBelow(const char* root, const char* name, int /*share*/, int perm) {
    std::string last;
    const int dirfd = walkBelow(root, name, last);
    if (dirfd < 0)
        return -1;
    const int fd =
        openat(dirfd, last.c_str(),
               O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, hostPerm(perm));
    close(dirfd);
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

int os2posix::rtRemoveBelow(const char* root, const char* name) {
    std::string last;
    const int dirfd = walkBelow(root, name, last);
    if (dirfd < 0)
        return -1;
    struct stat st;
    int rc = -1;
    if (fstatat(dirfd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        rc = unlinkat(dirfd, last.c_str(), 0);
    close(dirfd);
    return rc == 0 ? 0 : -1;
}
