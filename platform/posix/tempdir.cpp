// The temporary directory the stub unpacks into. What the stub makes there must stay where it
// put it until it is removed again, so the directory must be one that nobody else can rename
// entries in, and it must be the one the user named: a name matched without regard to case
// could lead into another user's directory.
#include "platform/hostops.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/errors.h"
#include "platform/posix/hostpath.h"
#include "platform/posix/trust.h"

using namespace os2posix;

APIRET HostCheckTempDir(PCSZ pszDir) {
    std::string host;
    APIRET rc = mapPathExact(pszDir, host);
    if (rc != NO_ERROR) {
        return rc;
    }
    // The checks are made on the directory opened, wherever a link on the way led.
    int fd = open(host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return dirErrnoToOs2(errno);
    }
    struct stat st;
    int err = fstat(fd, &st) != 0 ? errno : 0;
    close(fd);
    if (err != 0) {
        return errnoToOs2(err);
    }
    return trustedOwner(st.st_uid) && trustedDirectoryStatus(st) ? NO_ERROR : ERROR_ACCESS_DENIED;
}
