// The extraction's directory cache: a root is taken whole or refused, never cut to the
// current directory, and a root below an open directory is reached without following a link.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "archive/dircache.h"
#include "platform/rtfile.h"
#include "tests/extract/fixture.h"

namespace fs = std::filesystem;
using namespace extract;

namespace {

class DirCacheRoot : public ExtractTest, public ::testing::WithParamInterface<std::size_t> {};

// A root of the given length (its last separator included) that exists below the current
// directory: up to 255 characters it is opened, from 256 on it is refused with ENAMETOOLONG and
// nothing is made in the current directory.
TEST_P(DirCacheRoot, IsTakenWholeOrRefused) {
    const std::size_t length = GetParam();
    const std::string root = std::string(200, 'a') + "/" + std::string(length - 202, 'b') + "/";
    ASSERT_EQ(root.size(), length);
    fs::create_directories(out() / root);
    TSDirCache cache(root.c_str(), root.size());
    errno = 0;
    const int handle = cache.directory("sub", 3, true);
    if (length < TSDirCache::PATH_SIZE) {
        EXPECT_GT(handle, 0);
        EXPECT_TRUE(fs::is_directory(out() / root / "sub"));
    } else {
        EXPECT_EQ(handle, -1);
        EXPECT_EQ(errno, ENAMETOOLONG);
        EXPECT_FALSE(fs::exists(out() / root / "sub"));
    }
    EXPECT_FALSE(fs::exists(out() / "sub"));
}

INSTANTIATE_TEST_SUITE_P(Lengths, DirCacheRoot, ::testing::Values(254, 255, 256, 257, 300));

// Below an open directory the root's components are made and opened one at a time; a link
// among them is refused as a link (ELOOP) and named, whatever the case of its name.
TEST_F(ExtractTest, DirCacheBelowAHandleRefusesALinkAndNamesIt) {
    fs::create_directories(out() / "base");
    fs::create_directories(sandbox / "elsewhere");
    fs::create_symlink("../../elsewhere", out() / "base/pkg");
    const int base = rtOpenDir("base");
    ASSERT_GT(base, 0);
    {
        TSDirCache cache(base, "PKG");
        errno = 0;
        EXPECT_EQ(cache.directory("sub", 3, true), -1);
        EXPECT_EQ(errno, ELOOP);
        EXPECT_STREQ(cache.failedDirectory(), "PKG");
    }
    {
        TSDirCache cache(base, "made\\deeper");
        EXPECT_GT(cache.directory("sub", 3, true), 0);
    }
    EXPECT_TRUE(fs::is_directory(out() / "base/made/deeper/sub"));
    EXPECT_TRUE(fs::is_empty(sandbox / "elsewhere"));
    EXPECT_EQ(rtClose(base), 0); // the cache left it open
}

} // namespace
