// The temporary directory the stub unpacks into. What the stub makes there must stay where it
// put it until it is removed again, so the directory must be one that nobody else can change
// (the trust rule, on it and on every directory above it), and it must be the one the user
// named: a name matched without regard to case could lead into another user's directory. The
// installed installer is held to the same rule.
#include "platform/hostops.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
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
    bool refused = false;
    const int fd = openSafe(host, O_PATH, true, &refused);
    if (fd < 0) {
        // A directory on the way that the user may not search is one that cannot be used,
        // not one that others could change.
        return refused           ? ERROR_ACCESS_DENIED
               : errno == EACCES ? ERROR_CANNOT_MAKE
                                 : dirErrnoToOs2(errno);
    }
    close(fd);
    return NO_ERROR;
}

APIRET HostCheckTrustedFile(PCSZ pszFile) {
    std::string host;
    APIRET rc = mapPath(pszFile, host);
    if (rc != NO_ERROR) {
        return rc;
    }
    bool refused = false;
    const int fd = openSafe(host, O_PATH, false, &refused);
    if (fd < 0) {
        return refused ? ERROR_ACCESS_DENIED : pathErrnoToOs2(errno, host);
    }
    close(fd);
    return NO_ERROR;
}
