// Host descriptors handed out as handles.
#include "platform/posix/hostpath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace os2posix {

int highHandle(int fd) {
    if (fd < 0 || fd >= 3)
        return fd;
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int saved = errno;
    close(fd);
    errno = saved;
    return high;
}

} // namespace os2posix
