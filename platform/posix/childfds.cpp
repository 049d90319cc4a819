// Descriptors above the standard streams never reach a started session.
#include "platform/posix/childfds.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#ifndef CLOSE_RANGE_CLOEXEC
// Keeps descriptors from surviving an exec in two steps around fork. The list is taken before
// fork, because opendir and a growing vector may allocate, which is not async-signal-safe; the
// child then only makes system calls.
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace os2posix {

std::vector<int> openDescriptorsAbove2() {
    std::vector<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return fds;
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not numbers, and the descriptor of this listing, which
        // closedir ends.
        if (end != entry->d_name && *end == '\0' && fd > 2 && fd != own)
            fds.push_back(static_cast<int>(fd));
    }
    closedir(dir);
    return fds;
}

void closeOnExecAbove2(const std::vector<int>& known) {
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    // Reached also when the kernel refuses the call above.
    for (int fd : known) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0)
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

} // namespace os2posix
