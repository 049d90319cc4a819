// DosCreateDir and DosDeleteDir on real directories of the sandbox.
#include "platform/os2.h"
#include "tests/platform/files/fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>

namespace {

namespace fs = std::filesystem;
using platformtest::DriveSandboxTest;

// What lies in the sandbox (drive D) before the call.
enum class Before { Nothing, EmptyDir, FullDir, File, DanglingLink, LinkToDir };

// Checks how directories are created and removed, mostly through a table whose rows name what
// stands at sandbox/Dir beforehand, the call to make, its code and whether a real directory is
// there afterwards. Each row prepares the disk, makes the call and then inspects the entry itself
// without following links. The remaining tests use the same fixture without a parameter, so they
// must not call GetParam. The umask is shared by the whole process, so the fixture clears it for
// the test and restores it afterwards.
struct DirCase {
    const char* label;
    Before before;
    bool create; // DosCreateDir, else DosDeleteDir
    const char* path;
    APIRET rc;
    bool dirAfter; // sandbox/Dir is a real directory afterwards
};

void PrintTo(const DirCase& c, std::ostream* os) {
    *os << c.label;
}

class PlatformDirs : public DriveSandboxTest, public ::testing::WithParamInterface<DirCase> {
  protected:
    void SetUp() override {
        DriveSandboxTest::SetUp();
        setDrive('D', root.c_str());
        // With no mask, the mode seen is the mode asked for.
        oldMask = ::umask(0);
    }
    void TearDown() override {
        ::umask(oldMask);
        DriveSandboxTest::TearDown();
    }
    // Builds the starting state at sandbox/Dir. It must run before the call under test, and only
    // once per test, because the entries it makes would collide.
    void prepare(Before before) {
        switch (before) {
        case Before::Nothing:
            break;
        case Before::EmptyDir:
            fs::create_directory(root / "Dir");
            break;
        case Before::FullDir:
            sandbox.write("Dir/tamsel.exe", "x");
            break;
        case Before::File:
            sandbox.write("Dir", "x");
            break;
        case Before::DanglingLink:
            // The target is never created, so the link points nowhere. Creating a directory
            // through the link would make "elsewhere" appear, which the test checks for.
            fs::create_symlink(root / "elsewhere", root / "Dir");
            break;
        case Before::LinkToDir:
            fs::create_directory(root / "target");
            fs::create_symlink(root / "target", root / "Dir");
            break;
        }
    }
    mode_t oldMask = 0;
};

TEST_P(PlatformDirs, GivesTheOs2CodeAndLeavesTheDirectoryAsExpected) {
    const DirCase& c = GetParam();
    prepare(c.before);
    // Noted before the call, so that afterwards a link must still be there and no new one may have
    // appeared.
    const bool wasLink = fs::is_symlink(root / "Dir");
    APIRET rc = c.create ? DosCreateDir(c.path, nullptr) : DosDeleteDir(c.path);
    EXPECT_EQ(rc, c.rc);
    // symlink_status describes the link itself. A status that follows links would report the
    // target, and LinkToDir would wrongly count as a directory.
    const fs::file_status st = fs::symlink_status(root / "Dir");
    EXPECT_EQ(fs::is_directory(st), c.dirAfter);
    // A link is never followed, replaced or removed.
    EXPECT_EQ(fs::is_symlink(st), wasLink);
    EXPECT_FALSE(fs::exists(root / "elsewhere"));
    if (c.before == Before::LinkToDir) {
        EXPECT_TRUE(fs::is_directory(root / "target"));
    }
}

// Creating over anything that exists, even a dangling link, gives ERROR_ACCESS_DENIED. Deleting a
// file or a link gives ERROR_PATH_NOT_FOUND, the same code as when nothing is there.
INSTANTIATE_TEST_SUITE_P(
    Table, PlatformDirs,
    ::testing::Values(
        DirCase{"CreateNew", Before::Nothing, true, "D:\\Dir", NO_ERROR, true},
        DirCase{"CreateExisting", Before::EmptyDir, true, "D:\\Dir", ERROR_ACCESS_DENIED, true},
        DirCase{"CreateExistingOtherCase", Before::EmptyDir, true, "D:\\DIR", ERROR_ACCESS_DENIED,
                true},
        DirCase{"CreateOverAFile", Before::File, true, "D:\\Dir", ERROR_ACCESS_DENIED, false},
        DirCase{"CreateOverADanglingLink", Before::DanglingLink, true, "D:\\Dir",
                ERROR_ACCESS_DENIED, false},
        DirCase{"CreateMissingParent", Before::Nothing, true, "D:\\nodir\\Dir",
                ERROR_PATH_NOT_FOUND, false},
        DirCase{"CreateOnAnUnmappedDrive", Before::Nothing, true, "Q:\\Dir", ERROR_INVALID_DRIVE,
                false},
        DirCase{"DeleteEmpty", Before::EmptyDir, false, "D:\\DIR", NO_ERROR, false},
        DirCase{"DeleteNonEmpty", Before::FullDir, false, "D:\\Dir", ERROR_ACCESS_DENIED, true},
        DirCase{"DeleteMissing", Before::Nothing, false, "D:\\Dir", ERROR_PATH_NOT_FOUND, false},
        DirCase{"DeleteMissingParent", Before::Nothing, false, "D:\\nodir\\Dir",
                ERROR_PATH_NOT_FOUND, false},
        DirCase{"DeleteAFile", Before::File, false, "D:\\Dir", ERROR_PATH_NOT_FOUND, false},
        DirCase{"DeleteALinkToADirectory", Before::LinkToDir, false, "D:\\Dir",
                ERROR_PATH_NOT_FOUND, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PlatformDirs, ANewDirectoryIsTheOwnersAlone) {
    ASSERT_EQ(DosCreateDir("D:\\Private", nullptr), NO_ERROR);
    struct stat st;
    ASSERT_EQ(::lstat((root / "Private").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The fixture has cleared the umask, so the narrow mode must come from the call itself. The
    // mask 07777 also covers the set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(PlatformDirs, ExtendedAttributesAreRefused) {
    // The content is all zero; a pointer that is not null is enough to be refused, and no
    // directory may be left behind.
    char eaop[16] = {};
    EXPECT_EQ(DosCreateDir("D:\\Dir", eaop), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(fs::exists(root / "Dir"));
}

TEST_F(PlatformDirs, TheCurrentDirectoryIsNotRemoved) {
    fs::create_directory(root / "Dir");
    // Makes Dir the current directory, which alone blocks the removal: it is empty, and the same
    // call succeeds once the current directory is the root again.
    ASSERT_EQ(DosSetCurrentDir("D:\\Dir"), NO_ERROR);
    EXPECT_EQ(DosDeleteDir("D:\\Dir"), ERROR_CURRENT_DIRECTORY);
    EXPECT_TRUE(fs::is_directory(root / "Dir"));
    ASSERT_EQ(DosSetCurrentDir("D:\\"), NO_ERROR);
    EXPECT_EQ(DosDeleteDir("D:\\Dir"), NO_ERROR);
    EXPECT_FALSE(fs::exists(root / "Dir"));
}

} // namespace
