// rtOpenTrusted: a candidate archive, opened under the trust rule.
#include "platform/posix/hostpath.h"
#include "platform/posix/trust.h"
#include "platform/trusted.h"

#include <string>

int rtOpenTrusted(const char* path) {
    std::string host;
    if (path == nullptr || os2posix::mapPath(path, host) != NO_ERROR)
        return -1;
    return os2posix::openTrusted(host);
}
