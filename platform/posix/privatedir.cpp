// Private directories and the removal of directory trees. Everything below a directory is
// reached through descriptors of its parents (openat with O_NOFOLLOW, unlinkat), so a link
// planted in the tree, or put in place of a subdirectory while the removal runs, is removed as
// an entry and never leads anywhere else. The subdirectories of a directory that holds many are
// removed on several threads at once, each in directories of its own (see emptyDirectory); those
// threads work only on the descriptors and names they are handed and touch no state of the
// backend, which is kept for one calling thread.
//
// A private directory is held by its process with an flock on the directory itself, for as
// long as the process lives. It is made with mode 0500 and turned to 0700 only once the lock
// is held, so that another process never mistakes one that is being made for one whose
// process has gone. A parent with the set-group-ID bit adds it to what is made there; the
// chmod to 0700 takes it away again. While it is held, every path into it is mapped through
// its descriptor (hostpath.h), so a rename of any directory on its path changes nothing that
// the stub reaches through it.
#include "platform/posix/privatedir.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/hostops.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/errors.h"
#include "platform/posix/hostpath.h"
#include "platform/posix/pathsteps.h"
#include "platform/posix/trust.h"

namespace {

using os2posix::sameFile;

// Deeper trees than this are not descended into; no archive name can reach it (a name has at
// most 255 characters).
constexpr int MAX_DEPTH = 200;
constexpr mode_t SETTING_UP_MODE = 0500;
constexpr mode_t HELD_MODE = 0700;
constexpr std::size_t HEX_DIGITS = 8;
// A directory left in its setting-up mode this long ago has no maker any more.
constexpr time_t SETTING_UP_SECONDS = 60;
// A directory with this many subdirectories has them removed on several threads, at most this
// many (the calling one included).
constexpr std::size_t PARALLEL_DIRS = 4;
constexpr std::size_t MAX_REMOVERS = 8;

struct HeldDirectory {
    int parentFd; // the directory that holds it
    int fd;       // the directory itself; carries the lock
    std::string name;
};

std::map<HPRIVDIR, HeldDirectory> held;
HPRIVDIR nextHandle = 1;

// beside: on a thread that removes subdirectories beside others, where everything below them
// goes on that thread alone.
int emptyDirectory(int dirfd, int depth, bool beside = false);

// What unlinkNonDirectory gives for a directory.
constexpr int IS_DIRECTORY = -1;

// Anything but a directory goes with the one unlinkat, which never follows a link; a directory
// refuses it (EISDIR, or EPERM where the host says so). 0, an errno value, or IS_DIRECTORY.
int unlinkNonDirectory(int parentfd, const char* name) {
    if (unlinkat(parentfd, name, 0) == 0 || errno == ENOENT) {
        return 0;
    }
    return errno == EISDIR || errno == EPERM ? IS_DIRECTORY : errno;
}

// Removes the entry name of parentfd that refused to be unlinked as a file: a directory, with
// everything in it.
int removeDirectory(int parentfd, const char* name, int depth, bool beside = false) {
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
    int err = emptyDirectory(fd, depth + 1, beside);
    close(fd);
    if (unlinkat(parentfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT && err == 0) {
        err = errno;
    }
    return err;
}

int removeEntry(int parentfd, const char* name, int depth) {
    const int err = unlinkNonDirectory(parentfd, name);
    return err == IS_DIRECTORY ? removeDirectory(parentfd, name, depth) : err;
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

// The subdirectories of one directory, removed side by side: each thread takes the next one.
struct SideBySide {
    int dirfd;
    int depth;
    const std::vector<std::string>& names;
    std::vector<int>& errs; // each entry's result
    std::atomic<std::size_t> next{0};

    void work() {
        for (std::size_t i = next++; i < names.size(); i = next++) {
            errs[i] = removeDirectory(dirfd, names[i].c_str(), depth, true);
        }
    }
};

extern "C" void* removeBeside(void* job) {
    static_cast<SideBySide*>(job)->work();
    return nullptr;
}

// Removes the subdirectories names of dirfd on threads of their own beside the calling one:
// unlinks in different directories take different locks, so they run at once. The new threads
// take no signals; those stay with the threads that were there before.
void removeSideBySide(int dirfd, const std::vector<std::string>& names, int depth,
                      std::vector<int>& errs) {
    SideBySide job{dirfd, depth, names, errs};
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    const std::size_t helpers =
        std::min<std::size_t>(
            {names.size() / 2, cores > 1 ? std::size_t(cores) : 1, MAX_REMOVERS}) -
        1;
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    std::vector<pthread_t> threads;
    for (std::size_t i = 0; i < helpers; ++i) {
        pthread_t t;
        if (pthread_create(&t, nullptr, removeBeside, &job) != 0) {
            break; // no thread to be had: fewer do the work
        }
        threads.push_back(t);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    job.work();
    for (pthread_t t : threads) {
        pthread_join(t, nullptr);
    }
}

// Empties the directory dirfd: its files first, then its subdirectories, side by side when it
// has many of them. Returns the error of the first entry, in the listing's order, that could
// not be removed, or 0.
int emptyDirectory(int dirfd, int depth, bool beside) {
    std::vector<std::string> names;
    int err = listNames(dirfd, names);
    std::vector<std::string> dirs;
    std::vector<int> errs;
    for (const std::string& name : names) {
        errs.push_back(unlinkNonDirectory(dirfd, name.c_str()));
        if (errs.back() == IS_DIRECTORY) {
            dirs.push_back(name);
        }
    }
    std::vector<int> dirErrs(dirs.size(), 0);
    if (dirs.size() >= PARALLEL_DIRS && !beside) {
        removeSideBySide(dirfd, dirs, depth, dirErrs);
    } else {
        for (std::size_t i = 0; i < dirs.size(); ++i) {
            dirErrs[i] = removeDirectory(dirfd, dirs[i].c_str(), depth, beside);
        }
    }
    std::size_t d = 0;
    for (int& e : errs) {
        if (e == IS_DIRECTORY) {
            e = dirErrs[d++];
        }
        if (err == 0) {
            err = e;
        }
    }
    return err;
}

// The permission bits; the set-group-ID bit that a parent hands down says nothing here.
mode_t permissions(const struct stat& st) {
    return st.st_mode & 07777 & ~static_cast<mode_t>(S_ISGID);
}

// A directory of this user's alone, as a held one stays for its whole life.
bool isOwnHeld(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && permissions(st) == HELD_MODE;
}

// One of this user's, still in the mode it is made with, and for long enough that its maker
// has given it up.
bool isAbandonedSettingUp(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && permissions(st) == SETTING_UP_MODE &&
           st.st_ctime + SETTING_UP_SECONDS < time(nullptr);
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
    bool stale = fstat(fd, &opened) == 0 && sameFile(st, opened) &&
                 (isOwnHeld(opened) || isAbandonedSettingUp(opened)) &&
                 flock(fd, LOCK_EX | LOCK_NB) == 0;
    bool removed = stale && removeHeld(parentfd, fd, name.c_str()) == 0;
    close(fd);
    return removed;
}

// Maps an OS/2 path as spelled and opens the directory that holds it under the trust rule;
// name gets its last component, host the whole mapped path.
APIRET openSafeParent(PCSZ path, std::string& name, std::string& host, int& parentFd) {
    APIRET rc = os2posix::mapPathExact(path, host);
    if (rc != NO_ERROR) {
        return rc;
    }
    host = os2posix::trimmedHostPath(host);
    return os2posix::openParentSafe(host, O_RDONLY, ERROR_CANNOT_MAKE, parentFd, name);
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
        releaseDirectory(entry.second.fd);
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
    std::string name, host;
    int parentFd = -1;
    APIRET rc = openSafeParent(pszDir, name, host, parentFd);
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
                made.st_uid == geteuid() && permissions(made) == SETTING_UP_MODE;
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
    HeldDirectory dir{highHandle(parentFd), highHandle(fd), name};
    holdDirectory(host, dir.fd);
    held[handle] = dir;
    *phdir = handle;
    return NO_ERROR;
}

APIRET HostCheckPrivateDir(HPRIVDIR hdir) {
    auto it = held.find(hdir);
    if (it == held.end()) {
        return ERROR_INVALID_HANDLE;
    }
    // Every use goes through the descriptor; that the directory still stands under its name
    // in the directory it was made in tells that nobody has moved it.
    struct stat mine, named;
    const HeldDirectory& dir = it->second;
    if (fstat(dir.fd, &mine) != 0 || !isOwnHeld(mine) ||
        fstatat(dir.parentFd, dir.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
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
    releaseDirectory(dir.fd);
    // A working directory inside it would keep it from going on some systems, and would leave
    // the process in a directory that is gone: back to the one that held it.
    struct stat cwd, mine;
    const bool inside = stat(".", &cwd) == 0 && fstat(dir.fd, &mine) == 0 && sameFile(cwd, mine);
    if (inside && fchdir(dir.parentFd) != 0) {
        // stays where it is; the removal below does not depend on it
    }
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
