// rtOpenTrusted: a candidate archive, opened under the trust rule.
#include "platform/posix/hostpath.h"
#include "platform/posix/startcause.h"
#include "platform/posix/trust.h"
#include "platform/trusted.h"

#include <string>

int rtOpenTrusted(const char* path) {
    os2posix::forgetFailure(os2posix::FailureOf::TRUSTED_OPEN); // each open begins without one
    std::string host;
    if (path == nullptr || os2posix::mapPath(path, host) != NO_ERROR)
        return -1;
    return os2posix::openTrusted(host);
}
