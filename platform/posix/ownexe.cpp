// rtOpenOwnExecutable: the running executable's file, opened through /proc/self/exe rather
// than by its name, whose backslashes the path mapping would take for separators. Its owner
// and directory are not looked at: the code of that very file is already running as the user.
#include "platform/posix/descriptor.h"
#include "platform/trusted.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int rtOpenOwnExecutable(const char* /*name*/) {
    const int fd = open("/proc/self/exe", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return os2posix::highHandle(fd);
}
