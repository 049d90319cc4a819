// rtOpenOwnExecutable: the running executable's file, opened through /proc/self/exe rather
// than by its name, whose backslashes the path mapping would take for separators.
#include "platform/posix/descriptor.h"
#include "platform/posix/trust.h"
#include "platform/trusted.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

int rtOpenOwnExecutable(const char* /*name*/) {
    const int fd = open("/proc/self/exe", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The link's text names the file only for the check of its directory.
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path ||
        !os2posix::isTrustedOpenFile(fd, std::string(path, static_cast<std::size_t>(n)))) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return os2posix::highHandle(fd);
}
