// The temporary directory's rule: a directory of the user or of root that others may not write
// to unless it has the sticky bit, named in its exact spelling. Directories of another user
// belong to uid 65534 (those cases run as root only).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/hostops.h"
#include "tests/platform/files/fixture.h"

namespace {

namespace fs = std::filesystem;
using platformtest::DriveSandboxTest;

constexpr uid_t NOBODY = 65534;

enum class Owner { Self, Root, Other };

struct TempCase {
    const char* name;
    Owner owner;
    mode_t mode;
    APIRET expected;
};
void PrintTo(const TempCase& c, std::ostream* os) {
    *os << c.name;
}

class PlatformTempDirOwner : public DriveSandboxTest,
                             public ::testing::WithParamInterface<TempCase> {};

TEST_P(PlatformTempDirOwner, IsAcceptedOnlyWhenNobodyElseCanSwapItsEntries) {
    const TempCase& c = GetParam();
    const bool root = ::geteuid() == 0;
    if (c.owner != Owner::Self && !root) {
        GTEST_SKIP() << "needs root to make a directory of another user";
    }
    const fs::path dir = this->root / "tmp";
    fs::create_directory(dir);
    const uid_t owner = c.owner == Owner::Other ? NOBODY : c.owner == Owner::Root ? 0 : ::geteuid();
    ASSERT_EQ(::chown(dir.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);

    EXPECT_EQ(HostCheckTempDir(dir.c_str()), c.expected);
    // A link to it counts as the directory itself.
    fs::create_directory_symlink(dir, this->root / "link");
    EXPECT_EQ(HostCheckTempDir((this->root / "link").c_str()), c.expected);
    ::chmod(dir.c_str(), 0700);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlatformTempDirOwner,
    ::testing::Values(TempCase{"OwnPrivate", Owner::Self, 0700, NO_ERROR},
                      TempCase{"OwnReadable", Owner::Self, 0755, NO_ERROR},
                      TempCase{"OwnGroupWritable", Owner::Self, 0775, NO_ERROR},
                      TempCase{"OwnWorldWritable", Owner::Self, 0777, ERROR_ACCESS_DENIED},
                      TempCase{"OwnSticky", Owner::Self, 01777, NO_ERROR},
                      TempCase{"RootsSticky", Owner::Root, 01777, NO_ERROR},
                      TempCase{"RootsWorldWritable", Owner::Root, 0777, ERROR_ACCESS_DENIED},
                      TempCase{"OthersPrivate", Owner::Other, 0700, ERROR_ACCESS_DENIED},
                      TempCase{"OthersReadable", Owner::Other, 0755, ERROR_ACCESS_DENIED},
                      TempCase{"OthersSticky", Owner::Other, 01777, ERROR_ACCESS_DENIED}),
    [](const auto& info) { return std::string(info.param.name); });

using PlatformTempDir = DriveSandboxTest;

// Any component spelled otherwise than on the host is refused, even when the directory it
// would match is the user's own.
TEST_F(PlatformTempDir, IsTakenInItsExactSpellingOnly) {
    fs::create_directories(root / "Work" / "Temp");
    setDrive('D', root);
    EXPECT_EQ(HostCheckTempDir((root / "Work" / "Temp").c_str()), NO_ERROR);
    EXPECT_EQ(HostCheckTempDir("D:\\Work\\Temp\\"), NO_ERROR);
    EXPECT_EQ(HostCheckTempDir((root / "Work" / "temp").c_str()), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(HostCheckTempDir((root / "WORK" / "Temp").c_str()), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(HostCheckTempDir("D:\\work\\Temp"), ERROR_PATH_NOT_FOUND);
}

TEST_F(PlatformTempDir, WhatIsNoDirectoryIsRefused) {
    sandbox.write("file", "x");
    EXPECT_EQ(HostCheckTempDir((root / "file").c_str()), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(HostCheckTempDir((root / "missing").c_str()), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(HostCheckTempDir((root / "file" / "sub").c_str()), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(HostCheckTempDir("Q:\\TEMP"), ERROR_INVALID_DRIVE);
    EXPECT_EQ(HostCheckTempDir(nullptr), ERROR_INVALID_PARAMETER);
}

} // namespace
