#include "tools/arcbuild/output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/common/cli.h"
#include "tools/common/unfinished.h"

namespace arcbuild {

namespace {

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Removes the temporaries that earlier runs for the same output left behind when they were
// killed (SIGKILL leaves no chance to clean up): a run holds a lock on its temporary while it
// writes, so one whose lock can be taken belongs to no live run.
void removeStaleTemporaries(const std::string& dir, const std::string& prefix) {
    const int dirfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = dirfd >= 0 ? fdopendir(dirfd) : nullptr;
    if (!d) {
        if (dirfd >= 0)
            close(dirfd);
        return;
    }
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const int fd = openat(dirfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd < 0)
            continue;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlinkat(dirfd, e->d_name, 0);
        close(fd);
    }
    closedir(d);
}

} // namespace

bool writeAtomically(const std::string& path, mode_t mode, const Writer& writer,
                     std::string& error) {
    std::string temp = directoryOf(path) + "/." + baseName(path) + ".arcbuild-XXXXXX";
    if (temp.size() >= 4096) {
        error = "name too long";
        return false;
    }
    removeStaleTemporaries(directoryOf(path), "." + baseName(path) + ".arcbuild-");
    int fd;
    {
        // The signals wait while the file is made and handed to the handler, so none can
        // strand it.
        unfinished::SignalsHeld held;
        fd = mkstemp(&temp[0]);
        if (fd >= 0)
            unfinished::begin(temp);
        // Held until the descriptor closes: a later run tells a live temporary from a stale
        // one.
        if (fd >= 0)
            flock(fd, LOCK_EX);
    }
    if (fd < 0) {
        error = cli::withHostError("cannot be created", errno);
        return false;
    }
    std::string why;
    if (!writer(fd, why)) {
        close(fd);
        unfinished::end(true);
        error = why;
        return false;
    }
    const bool ok = fchmod(fd, mode) == 0 && fsync(fd) == 0;
    const int err = errno;
    if (close(fd) != 0 || !ok) {
        unfinished::end(true);
        error = cli::withHostError("cannot be written", ok ? errno : err);
        return false;
    }
    bool renamed;
    int renameErr;
    {
        unfinished::SignalsHeld held;
        renamed = rename(temp.c_str(), path.c_str()) == 0;
        renameErr = errno;
        unfinished::end(!renamed);
    }
    if (!renamed) {
        error = cli::withHostError("cannot be replaced", renameErr);
        return false;
    }
    return true;
}

} // namespace arcbuild
