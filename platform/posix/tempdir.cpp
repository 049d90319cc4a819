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
#include "platform/posix/pathsteps.h"
#include "platform/posix/trust.h"

using namespace os2posix;

namespace {

// host under the trust rule: NO_ERROR, ERROR_ACCESS_DENIED when it fails the rule, else the
// look-up's own code. A directory on the way that the user may not search is one that cannot
// be used, not one that others could change.
APIRET checkSafe(const std::string& host, bool directory) {
    bool refused = false;
    const int fd = openSafe(host, O_PATH, directory, &refused);
    if (fd >= 0) {
        close(fd);
        return NO_ERROR;
    }
    if (directory || refused) {
        return walkFailureToOs2(refused, errno, ERROR_CANNOT_MAKE);
    }
    return pathErrnoToOs2(errno, host);
}

} // namespace

APIRET HostCheckTempDir(PCSZ pszDir) {
    std::string host;
    const APIRET rc = mapPathExact(pszDir, host);
    return rc != NO_ERROR ? rc : checkSafe(host, true);
}

APIRET HostCheckTrustedFile(PCSZ pszFile) {
    std::string host;
    const APIRET rc = mapPath(pszFile, host);
    return rc != NO_ERROR ? rc : checkSafe(host, false);
}
