// A second handle of a file that is open already, for a reader on another thread: its own file
// position, and the very file that the first handle has open, whatever became of its name.
#include "platform/posix/descriptor.h"
#include "platform/posix/pathsteps.h"
#include "platform/rtfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

using namespace os2posix;

int rtReopen(int handle) {
    struct stat st;
    if (handle < 0 || fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = EBADF;
        return -1;
    }
    // The descriptor's own path leads to the open file itself, not to whatever now stands
    // under the name it was opened by, and looks up no name of the OS/2 mapping.
    const int fd = open(descriptorPath(handle).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat again;
    if (fstat(fd, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
        close(fd);
        errno = EBADF;
        return -1;
    }
    return highHandle(fd);
}
