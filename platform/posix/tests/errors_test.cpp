// The one map of host errors to OS/2 codes.
#include "platform/posix/errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Each row pairs an errno value with the code errnoToOs2 must return. EACCES and EPERM share 5,
// and the last row pins that errno 0 gives NO_ERROR, not a failure.
TEST(PlatformPosixErrors, HostErrorsMapToOs2Codes) {
    const struct {
        int err;
        APIRET rc;
    } table[] = {{ENOENT, 2},  {ENOTDIR, 3},  {EMFILE, 4},         {EACCES, 5},
                 {EPERM, 5},   {EBADF, 6},    {ENOMEM, 8},         {EBUSY, 32},
                 {EEXIST, 80}, {ENOSPC, 112}, {ENAMETOOLONG, 206}, {EIO, ERROR_GEN_FAILURE},
                 {0, NO_ERROR}};
    for (const auto& c : table)
        EXPECT_EQ(os2posix::errnoToOs2(c.err), c.rc) << "errno " << c.err;
}

} // namespace
