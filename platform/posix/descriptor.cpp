// Host descriptors handed out as handles, and the descriptor chores the file calls share.
#include "platform/posix/descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace os2posix {

// Keeps handles and reads dependable for the file calls. highHandle closes the old descriptor even
// when the duplication fails, so the caller owns only what is returned.
int highHandle(int fd) {
    if (fd < 0 || fd >= 3)
        return fd;
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int saved = errno;
    close(fd);
    errno = saved;
    return high;
}

long long readFull(int fd, void* buffer, std::size_t n) {
    char* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = read(fd, out + done, n - done);
        if (got < 0 && errno == EINTR)
            continue;
        // Bytes already read win over the error: 100 bytes and then EIO give 100, not -1, so a
        // short count does not prove end of file.
        if (got < 0)
            return done > 0 ? static_cast<long long>(done) : -1;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long long>(done);
}

void dropNonBlock(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}

} // namespace os2posix
