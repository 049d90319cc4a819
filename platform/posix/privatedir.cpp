// Private directories and the removal of directory trees. Everything below a directory is
// reached through descriptors of its parents (openat with O_NOFOLLOW, unlinkat), so a link
// planted in the tree, or put in place of a subdirectory while the removal runs, is removed as
// an entry and never leads anywhere else.
//
// A private directory is held by its process with an flock on the directory itself, for as
// long as the process lives. It is made with mode 0500 and turned to 0700 only once the lock
// is held, so that another process never mistakes one that is being made for one whose
// process has gone.
#include "platform/posix/privatedir.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/hostops.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/errors.h"
#include "platform/posix/hostpath.h"

namespace {

// Deeper trees than this are not descended into; no archive name can reach it (a name has at
// most 255 characters).
constexpr int MAX_DEPTH = 200;
constexpr mode_t SETTING_UP_MODE = 0500;
constexpr mode_t HELD_MODE = 0700;
constexpr std::size_t HEX_DIGITS = 8;

struct HeldDirectory {
    int parentFd; // the directory that holds it
    int fd;       // the directory itself; carries the lock
    std::string name;
    std::string path; // as the caller gave it, for the checks that it still names fd
};

std::map<HPRIVDIR, HeldDirectory> held;
HPRIVDIR nextHandle = 1;

int emptyDirectory(int dirfd, int depth);

int removeEntry(int parentfd, const char* name, int depth) {
    // Anything but a directory goes with the one unlinkat, which never follows a link; a
    // directory refuses it (EISDIR, or EPERM where the host says so).
    if (unlinkat(parentfd, name, 0) == 0 || errno == ENOENT) {
        return 0;
    }
    if (errno != EISDIR && errno != EPERM) {
        return errno;
    }
    struct stat st;
    if (fstatat(parentfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : errno;
    }
    if (!S_ISDIR(st.st_mode)) {
        return unlinkat(parentfd, name, 0) == 0 || errno == ENOENT ? 0 : errno;
    }
    if (depth >= MAX_DEPTH) {
        return ENAMETOOLONG;
    }
    int fd = openat(parentfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Replaced by a link or a file since the look: remove that entry instead.
        if (errno == ELOOP || errno == ENOTDIR) {
            return unlinkat(parentfd, name, 0) == 0 || errno == ENOENT ? 0 : errno;
        }
        return errno == ENOENT ? 0 : errno;
    }
    int err = emptyDirectory(fd, depth + 1);
    close(fd);
    if (unlinkat(parentfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT && err == 0) {
        err = errno;
    }
    return err;
}

// The names of an open directory, without "." and "..".
int listNames(int dirfd, std::vector<std::string>& names) {
    int copy = fcntl(dirfd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) {
        return errno;
    }
    DIR* dir = fdopendir(copy);
    if (dir == nullptr) {
        int err = errno;
        close(copy);
        return err;
    }
    rewinddir(dir);
    errno = 0;
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            names.emplace_back(e->d_name);
        }
    }
    int err = errno;
    closedir(dir);
    return err;
}

int emptyDirectory(int dirfd, int depth) {
    std::vector<std::string> names;
    int err = listNames(dirfd, names);
    for (const std::string& name : names) {
        int entryErr = removeEntry(dirfd, name.c_str(), depth);
        if (err == 0) {
            err = entryErr;
        }
    }
    return err;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A directory of this user's alone, as a held one stays for its whole life.
bool isOwnHeld(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == HELD_MODE;
}

// Removes the directory name of parentfd, whose open descriptor is fd, after emptying it
// through fd; the name is removed only while it still names that directory.
int removeHeld(int parentfd, int fd, const char* name) {
    int err = emptyDirectory(fd, 1);
    struct stat mine, named;
    if (fstat(fd, &mine) != 0) {
        return err != 0 ? err : errno;
    }
    if (fstatat(parentfd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
        return err != 0 ? err : (errno == ENOENT ? 0 : errno);
    }
    if (!sameFile(mine, named)) {
        return err != 0 ? err : ESTALE; // somebody else's entry now: not ours to remove
    }
    if (unlinkat(parentfd, name, AT_REMOVEDIR) != 0 && err == 0) {
        err = errno;
    }
    return err;
}

// Splits a host path into its directory (opened) and its last component.
int openParent(const std::string& host, std::string& name) {
    std::string path = host;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    std::size_t slash = path.rfind('/');
    std::string parent = slash == std::string::npos ? "." : path.substr(0, slash);
    if (parent.empty()) {
        parent = "/";
    }
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        errno = EINVAL;
        return -1;
    }
    return open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool hasPrivateName(const std::string& name, const char* prefix) {
    std::size_t n = std::strlen(prefix);
    if (n == 0 || name.size() != n + HEX_DIGITS || name.compare(0, n, prefix) != 0) {
        return false;
    }
    for (std::size_t i = n; i < name.size(); ++i) {
        if (!isHex(name[i])) {
            return false;
        }
    }
    return true;
}

// Removes the entry name of parentfd when it is a private directory of this user whose holder
// has ended; true when it was removed.
bool removeIfStale(int parentfd, const std::string& name) {
    struct stat st;
    if (fstatat(parentfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != geteuid()) {
        return false;
    }
    int fd = openat(parentfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat opened;
    bool stale = fstat(fd, &opened) == 0 && sameFile(st, opened) && isOwnHeld(opened) &&
                 flock(fd, LOCK_EX | LOCK_NB) == 0;
    bool removed = stale && removeHeld(parentfd, fd, name.c_str()) == 0;
    close(fd);
    return removed;
}

// Maps an OS/2 path and opens the directory that holds it; name gets its last component.
APIRET openMappedParent(PCSZ path, std::string& name, int& parentFd) {
    std::string host;
    APIRET rc = os2posix::mapPath(path, host);
    if (rc != NO_ERROR) {
        return rc;
    }
    parentFd = openParent(host, name);
    if (parentFd < 0) {
        return os2posix::dirErrnoToOs2(errno);
    }
    return NO_ERROR;
}

} // namespace

namespace os2posix {

int emptyDirectoryAt(int dirfd) {
    return emptyDirectory(dirfd, 1);
}

int removeTreeAt(int parentfd, const char* name) {
    return removeEntry(parentfd, name, 0);
}

void resetPrivateDirs() {
    for (auto& entry : held) {
        close(entry.second.fd);
        close(entry.second.parentFd);
    }
    held.clear();
}

} // namespace os2posix

using namespace os2posix;

APIRET HostCreatePrivateDir(PCSZ pszDir, HPRIVDIR* phdir) {
    if (pszDir == nullptr || phdir == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string name;
    int parentFd = -1;
    APIRET rc = openMappedParent(pszDir, name, parentFd);
    if (rc != NO_ERROR) {
        return rc;
    }
    // mkdirat never follows a link at the last component: any existing name fails.
    if (mkdirat(parentFd, name.c_str(), SETTING_UP_MODE) != 0) {
        int err = errno;
        close(parentFd);
        if (err == EACCES || err == EPERM || err == EROFS) {
            return ERROR_CANNOT_MAKE; // not to be taken for a name that is in use
        }
        return dirErrnoToOs2(err); // an existing name, a link included, is refused
    }
    int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Whoever may rename entries of the parent could have put a directory of their own under
    // the name between the mkdirat and the open: only the one just made is taken.
    struct stat made;
    bool ours = fd >= 0 && fstat(fd, &made) == 0 && S_ISDIR(made.st_mode) &&
                made.st_uid == geteuid() && (made.st_mode & 07777) == SETTING_UP_MODE;
    if (!ours || flock(fd, LOCK_EX | LOCK_NB) != 0 || fchmod(fd, HELD_MODE) != 0) {
        int err = fd < 0 || ours ? errno : EACCES;
        if (fd >= 0) {
            close(fd);
        }
        if (ours || fd < 0) {
            unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
        }
        close(parentFd);
        return errnoToOs2(err);
    }
    HPRIVDIR handle = nextHandle++;
    held[handle] = HeldDirectory{highHandle(parentFd), highHandle(fd), name, pszDir};
    *phdir = handle;
    return NO_ERROR;
}

APIRET HostCheckPrivateDir(HPRIVDIR hdir) {
    auto it = held.find(hdir);
    if (it == held.end()) {
        return ERROR_INVALID_HANDLE;
    }
    // The path is looked up as every later use of it will be.
    struct stat mine, named;
    std::string host;
    if (fstat(it->second.fd, &mine) != 0 || !isOwnHeld(mine) ||
        mapPath(it->second.path.c_str(), host) != NO_ERROR || lstat(host.c_str(), &named) != 0 ||
        !sameFile(mine, named)) {
        return ERROR_ACCESS_DENIED;
    }
    return NO_ERROR;
}

APIRET HostRemovePrivateDir(HPRIVDIR hdir) {
    auto it = held.find(hdir);
    if (it == held.end()) {
        return ERROR_INVALID_HANDLE;
    }
    HeldDirectory dir = it->second;
    held.erase(it);
    // Given away since (only root can do that): no longer ours to empty.
    struct stat st;
    int err = fstat(dir.fd, &st) != 0 ? errno : st.st_uid != geteuid() ? EACCES : 0;
    if (err == 0) {
        err = removeHeld(dir.parentFd, dir.fd, dir.name.c_str());
    }
    close(dir.fd);
    close(dir.parentFd);
    if (err == ESTALE) {
        return ERROR_ACCESS_DENIED;
    }
    return err == 0 ? NO_ERROR : errnoToOs2(err);
}

APIRET HostRemoveStaleDirs(PCSZ pszParent, PCSZ pszPrefix, ULONG* pcRemoved) {
    if (pcRemoved != nullptr) {
        *pcRemoved = 0;
    }
    if (pszParent == nullptr || pszPrefix == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string host;
    APIRET rc = mapPath(pszParent, host);
    if (rc != NO_ERROR) {
        return rc;
    }
    int parentFd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        return errno == ENOENT ? ERROR_PATH_NOT_FOUND : errnoToOs2(errno);
    }
    std::vector<std::string> names;
    int err = listNames(parentFd, names);
    ULONG removed = 0;
    for (const std::string& name : names) {
        if (hasPrivateName(name, pszPrefix) && removeIfStale(parentFd, name)) {
            ++removed;
        }
    }
    close(parentFd);
    if (pcRemoved != nullptr) {
        *pcRemoved = removed;
    }
    return err == 0 ? NO_ERROR : errnoToOs2(err);
}
