// The trust rule for files that may hold the installer's archive. The directory is opened first
// and the file relative to it, so the directory checked is the one that holds the file read.
#include "platform/posix/trust.h"
#include "platform/posix/descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace os2posix {

bool trustedOwner(uid_t uid) {
    return uid == geteuid() || uid == 0;
}

// In a directory that others may write to, anybody could have put the file there or could
// swap it; the sticky bit keeps them from renaming or removing what is not theirs.
bool trustedDirectoryStatus(const struct stat& st) {
    return S_ISDIR(st.st_mode) && ((st.st_mode & S_IWOTH) == 0 || (st.st_mode & S_ISVTX) != 0);
}

namespace {

bool trustedFileStatus(const struct stat& st) {
    return S_ISREG(st.st_mode) && trustedOwner(st.st_uid);
}

// Splits a host path into its directory ("." for a bare name) and its last component.
bool splitPath(const std::string& path, std::string& dir, std::string& name) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir = ".";
        name = path;
    } else {
        dir = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
    return !name.empty() && name != "." && name != "..";
}

int openDirectory(const std::string& dir) {
    return open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool trustedDirectory(int dirFd) {
    struct stat st;
    return fstat(dirFd, &st) == 0 && trustedDirectoryStatus(st);
}

} // namespace

int openTrusted(const std::string& hostPath) {
    std::string dir, name;
    if (!splitPath(hostPath, dir, name)) {
        errno = EINVAL;
        return -1;
    }
    const int dirFd = openDirectory(dir);
    if (dirFd < 0)
        return -1;
    int fd = -1;
    struct stat st;
    // A look before the open spares opening a device at all; the check that counts is the one
    // on the descriptor, after the open.
    if (trustedDirectory(dirFd) && fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        trustedFileStatus(st)) {
        fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    close(dirFd);
    if (fd < 0) {
        errno = EACCES;
        return -1;
    }
    if (fstat(fd, &st) != 0 || !trustedFileStatus(st)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    dropNonBlock(fd);
    return highHandle(fd);
}

bool isTrustedOpenFile(int fd, const std::string& hostPath) {
    std::string dir, name;
    struct stat st;
    if (!splitPath(hostPath, dir, name) || fstat(fd, &st) != 0 || !trustedFileStatus(st))
        return false;
    const int dirFd = openDirectory(dir);
    if (dirFd < 0)
        return false;
    const bool trusted = trustedDirectory(dirFd);
    close(dirFd);
    return trusted;
}

} // namespace os2posix
