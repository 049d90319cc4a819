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
#include <cstdio>
#include <cstring>
#include <string>

using namespace os2posix;

namespace {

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
    // Only links are judged: the root is the user's choice, wherever it lies.
    bool refused = false;
    const int walked =
        openWalked(host, O_RDONLY | O_DIRECTORY, true, WalkRule{false, create != 0}, &refused);
    if (walked < 0 && refused) {
        if (linkRefused)
            *linkRefused = 1;
        errno = ELOOP; // another's link
    }
    const int fd = highHandle(walked);
    if (fd >= 0)
        noteDirHeld(fd);
    return fd;
}

int rtCreateReplacementAt(int dirHandle, const char* name, char* spare, int perm) {
    if (!spare)
        return -1;
    spare[0] = '\0';
    if (!os2path::isOneComponent(name))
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
    if (!os2path::isOneComponent(spare) || !os2path::isOneComponent(name))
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
