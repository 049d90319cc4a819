// The root directory of an extraction that a tool was given, opened under the trust rule's rule
// for links, and the replacement of an existing file only once the new one is whole.
#include "platform/os2path.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/hostpath.h"
#include "platform/posix/nameindex.h"
#include "platform/posix/trust.h"
#include "platform/rtfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace os2posix;

namespace {

// More links than this on one path are taken for a loop, as the kernel does.
constexpr int MAX_LINKS = 40;
// Attempts at one component that changes kind under the walk (made, then swapped).
constexpr int MAX_TRIES = 8;

// parts is a stack, the next component last: the components of path go on top, in order.
void pushComponents(std::vector<std::string>& parts, const std::string& path) {
    std::vector<std::string> in;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        std::string::size_type slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > start && path.compare(start, slash - start, ".") != 0)
            in.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    for (auto it = in.rbegin(); it != in.rend(); ++it)
        parts.push_back(*it);
}

int failWith(int fd, int err) {
    if (fd >= 0)
        close(fd);
    errno = err;
    return -1;
}

// Walks host from "/" or the working directory, one component at a time: a link is followed
// only when it is the user's or root's, a missing directory is made when create is set, and
// the last directory is opened for reading. A descriptor, or -1 with errno set.
int walkRoot(const std::string& host, bool create, int* linkRefused) {
    const bool absolute = !host.empty() && host[0] == '/';
    int cur = open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (cur < 0)
        return -1;
    std::vector<std::string> parts;
    pushComponents(parts, host);
    if (parts.empty()) {
        const int fd = openat(cur, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int err = errno;
        close(cur);
        errno = err;
        return fd;
    }
    int links = 0;
    int tries = 0;
    while (!parts.empty()) {
        const std::string name = parts.back();
        const bool last = parts.size() == 1;
        struct stat st;
        if (name != ".." && fstatat(cur, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !create)
                return failWith(cur, errno);
            if (mkdirat(cur, name.c_str(), 0777) != 0 && errno != EEXIST)
                return failWith(cur, errno);
            if (++tries > MAX_TRIES)
                return failWith(cur, ELOOP);
            continue; // looked at again: whatever stands there now is what counts
        }
        if (name != ".." && S_ISLNK(st.st_mode)) {
            if (!trustedOwner(st.st_uid)) {
                if (linkRefused)
                    *linkRefused = 1;
                return failWith(cur, ELOOP);
            }
            if (++links > MAX_LINKS)
                return failWith(cur, ELOOP);
            char target[PATH_MAX];
            const ssize_t n = readlinkat(cur, name.c_str(), target, sizeof target);
            if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target)
                return failWith(cur, n < 0 ? errno : ENAMETOOLONG);
            parts.pop_back();
            const std::string text(target, static_cast<std::size_t>(n));
            pushComponents(parts, text);
            if (text[0] == '/') {
                close(cur);
                cur = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (cur < 0)
                    return -1;
            }
            if (parts.empty()) // a link to "/"
                parts.push_back(".");
            continue;
        }
        const int flags = (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        const int next = openat(cur, name.c_str(), flags);
        if (next < 0) {
            // Swapped for a link since it was looked at: look again.
            if ((errno == ENOTDIR || errno == ELOOP) && name != ".." && ++tries <= MAX_TRIES &&
                fstatat(cur, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                continue;
            return failWith(cur, errno);
        }
        close(cur);
        cur = next;
        parts.pop_back();
        tries = 0;
    }
    return cur;
}

// The entry of name in dirfd, matched as the other calls match it: whether one exists, its
// spelling in found and its kind in st.
bool existing(int dirfd, const char* name, std::string& found, struct stat& st) {
    if (!lookupNoCase(dirfd, name, found))
        return false;
    if (fstatat(dirfd, found.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    found = name;
    return false;
}

// Why the entry st may not be replaced: 0 when it is a regular file of our own with one name,
// else ELOOP for a link, EPERM for anything else.
int replaceRefusal(const struct stat& st) {
    if (S_ISLNK(st.st_mode))
        return ELOOP;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink > 1)
        return EPERM;
    return 0;
}

bool isComponent(const char* name) {
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    for (const char* p = name; *p; ++p)
        if (os2path::isSeparator(*p))
            return false;
    return true;
}

std::atomic<unsigned> spareCount{0};

} // namespace

int rtOpenRootDir(const char* path, int create, int* linkRefused) {
    if (linkRefused)
        *linkRefused = 0;
    std::string host;
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    if (*path && mapPathExact(path, host) != NO_ERROR) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = highHandle(walkRoot(host, create != 0, linkRefused));
    if (fd >= 0)
        noteDirHeld(fd);
    return fd;
}

int rtCreateReplacementAt(int dirHandle, const char* name, char* spare, int perm) {
    if (!spare)
        return -1;
    spare[0] = '\0';
    if (!isComponent(name))
        return -1;
    std::string found;
    struct stat st;
    const mode_t mode = (perm & RT_S_IWRITE) ? 0666 : 0444;
    if (!existing(dirHandle, name, found, st)) {
        const int fd = openat(dirHandle, name,
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
        if (fd < 0)
            return -1;
        noteCreated(dirHandle, name);
        return highHandle(fd);
    }
    if (const int why = replaceRefusal(st)) {
        errno = why;
        return -1;
    }
    // A name of its own beside the file; a leftover of another run under the same name is
    // passed over.
    for (int i = 0; i < 16; ++i) {
        std::snprintf(spare, RT_SPARE_NAME_SIZE, ".tsnew-%ld-%u", static_cast<long>(getpid()),
                      spareCount.fetch_add(1));
        const int fd = openat(dirHandle, spare,
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
        if (fd >= 0) {
            fchmod(fd, st.st_mode & 07777); // the permissions of the file it replaces
            noteCreated(dirHandle, spare);
            return highHandle(fd);
        }
        if (errno != EEXIST)
            break;
    }
    spare[0] = '\0';
    return -1;
}

int rtReplaceAt(int dirHandle, const char* spare, const char* name) {
    if (!isComponent(spare) || !isComponent(name))
        return -1;
    std::string found;
    struct stat st;
    const bool there = existing(dirHandle, name, found, st);
    if (there) {
        if (const int why = replaceRefusal(st)) {
            errno = why;
            return -1;
        }
    }
    if (renameat(dirHandle, spare, dirHandle, found.empty() ? name : found.c_str()) != 0)
        return -1;
    noteRemoved(dirHandle, spare);
    if (!there)
        noteCreated(dirHandle, name);
    return 0;
}
