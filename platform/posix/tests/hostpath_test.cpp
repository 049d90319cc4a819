// Path mapping, case-insensitive lookup and the per-drive current directories.
#include "platform/os2.h"
#include "platform/posix/hostpath.h"
#include "platform/posix/pathsteps.h"
#include "tests/platform/files/fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace {

namespace fs = std::filesystem;
using platformtest::DriveSandboxTest;

// A row whose rc is an error has a null host, which is not read because the test returns before
// it.
struct MapCase {
    const char* label;
    const char* os2Path;
    APIRET rc;
    const char* host; // below the sandbox; "/" alone: the host root
};

// Names the case in test output.
void PrintTo(const MapCase& c, std::ostream* os) {
    *os << c.label;
}

// D is the sandbox; C and E are not mapped.
const MapCase mapCases[] = {
    {"ExactSpelling", "D:\\Sub\\tamsel.exe", NO_ERROR, "Sub/tamsel.exe"},
    {"OtherCaseBothSeparators", "d:/SUB\\TAMSEL.EXE", NO_ERROR, "Sub/tamsel.exe"},
    {"ExactSpellingFirst", "D:\\Dir\\readme.TXT", NO_ERROR, "Dir/readme.TXT"},
    {"OtherExactSpelling", "D:\\Dir\\ReadMe.txt", NO_ERROR, "Dir/ReadMe.txt"},
    {"MissingNameAsSpelled", "D:\\SUB\\New.Txt", NO_ERROR, "Sub/New.Txt"},
    {"MissingDirectoryAsSpelled", "D:\\NoDir\\SUB", NO_ERROR, "NoDir/SUB"},
    {"DotDotStaysOnDrive", "D:\\..\\..\\sub\\..\\Sub", NO_ERROR, "Sub"},
    {"TrailingSeparator", "D:\\Sub\\", NO_ERROR, "Sub"},
    {"DriveRoot", "D:\\", NO_ERROR, ""},
    {"CDefaultsToHostRoot", "C:\\", NO_ERROR, "/"},
    {"UnmappedDrive", "E:\\x", ERROR_INVALID_DRIVE, nullptr},
    {"Empty", "", ERROR_INVALID_NAME, nullptr},
};

// WithParamInterface adds only the parameter. The sandbox fixture already brings the gtest base
// class, and TestWithParam would bring it in a second time.
class PlatformFilesMapPath : public DriveSandboxTest,
                             public ::testing::WithParamInterface<MapCase> {};

// The two files in Dir differ only in case, so their rows show that an exact spelling wins over a
// match without regard to case. In the row "D:\..\..\sub\..\Sub" the leading ".." steps stop at
// the drive's root, "sub\.." cancels out, and Sub is left.
TEST_P(PlatformFilesMapPath, MapsAsTheDriveTableSays) {
    sandbox.write("Sub/tamsel.exe", "x");
    sandbox.write("Dir/ReadMe.txt", "1");
    sandbox.write("Dir/readme.TXT", "2");
    setDrive('D', root.c_str());
    const MapCase& c = GetParam();
    std::string host = "untouched";
    ASSERT_EQ(os2posix::mapPath(c.os2Path, host), c.rc);
    // What a failed call leaves in host is not checked.
    if (c.rc != NO_ERROR)
        return;
    // An empty host stands for the sandbox root and is handled apart, because root / "" would end
    // in a separator and "D:\" maps without one.
    const std::string want =
        std::strcmp(c.host, "/") == 0 ? "/" : (*c.host ? (root / c.host).string() : root.string());
    EXPECT_EQ(host, want);
}

// The label becomes part of the test's name, so each label must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Table, PlatformFilesMapPath, ::testing::ValuesIn(mapCases),
                         [](const ::testing::TestParamInfo<MapCase>& info) {
                             return std::string(info.param.label);
                         });

class PlatformFilesPaths : public DriveSandboxTest {};

TEST_F(PlatformFilesPaths, MappedCIsTheSandboxAndHostPathsStayHostPaths) {
    sandbox.write("c/Tamsel/TAMSEL.EXE", "x");
    setDrive('C', root / "c");
    std::string host;
    ASSERT_EQ(os2posix::mapPath("c:\\tamsel\\tamsel.exe", host), NO_ERROR);
    EXPECT_EQ(host, (root / "c/Tamsel/TAMSEL.EXE").string());
    // Without a drive the path is the host's, absolute or relative to the working directory.
    ASSERT_EQ(os2posix::mapPath((root / "C/TAMSEL/tamsel.exe").c_str(), host), NO_ERROR);
    EXPECT_EQ(host, (root / "c/Tamsel/TAMSEL.EXE").string());
    // A "C" without a colon is a directory name here, not a drive. The relative path is looked up
    // from the working directory, which is the sandbox root, and the result stays relative.
    ASSERT_EQ(os2posix::mapPath("C\\tamsel\\Tamsel.Exe", host), NO_ERROR);
    EXPECT_EQ(host, "c/Tamsel/TAMSEL.EXE");
}

TEST_F(PlatformFilesPaths, LengthLimitIsCchMaxPathLessOne) {
    setDrive('D', root.c_str());
    // The 3 is the length of "D:\", so the whole path has CCHMAXPATH - 1 characters and fills a
    // CCHMAXPATH buffer together with its terminator. One more character must fail.
    std::string longest = "D:\\" + std::string(CCHMAXPATH - 1 - 3, 'a');
    std::string host;
    EXPECT_EQ(os2posix::mapPath(longest.c_str(), host), NO_ERROR);
    longest += 'a';
    EXPECT_EQ(os2posix::mapPath(longest.c_str(), host), ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(PlatformFilesPaths, DriveRelativePathUsesThatDrivesDirectory) {
    sandbox.write("d/Sub/tamsel.exe", "x");
    setDrive('D', root / "d");
    setDrive('E', root / "e");
    // Drives count from 1 for A, so 5 is E. With E current, a lookup that wrongly used the current
    // drive's directory would miss Sub.
    ASSERT_EQ(DosSetDefaultDisk(5), NO_ERROR);
    ASSERT_EQ(DosSetCurrentDir("D:\\SUB"), NO_ERROR); // D is not current
    std::string host;
    ASSERT_EQ(os2posix::mapPath("d:TAMSEL.EXE", host), NO_ERROR);
    EXPECT_EQ(host, (root / "d/Sub/tamsel.exe").string());
    // This starts in D's directory Sub, and ".." leads to D's root. No x exists there, so the name
    // comes back as spelled.
    ASSERT_EQ(os2posix::mapPath("D:..\\x", host), NO_ERROR);
    EXPECT_EQ(host, (root / "d/x").string());
}

// ---- Drives and directories ----------------------------------------------------------------

std::string currentDir(ULONG drive, APIRET* rcOut = nullptr) {
    BYTE buf[CCHMAXPATH];
    // Goes in as the size of the buffer; the call may change it.
    ULONG size = sizeof(buf);
    const APIRET rc = DosQueryCurrentDir(drive, buf, &size);
    if (rcOut)
        *rcOut = rc;
    // An empty string is a valid answer, the drive's root, so a failure needs a text of its own.
    return rc == NO_ERROR ? std::string(reinterpret_cast<char*>(buf)) : std::string("<error>");
}

// The drive number, 1 for A. The check is an EXPECT because gtest's ASSERT macros need a function
// that returns void.
ULONG currentDisk() {
    ULONG disk = 0, logical = 0;
    EXPECT_EQ(DosQueryCurrentDisk(&disk, &logical), NO_ERROR);
    return disk;
}

TEST_F(PlatformFilesPaths, StartUpDriveHoldsTheWorkingDirectory) {
    fs::create_directories(root / "d/Work/Deep");
    setDrive('D', root / "d");
    ASSERT_EQ(chdir((root / "d/Work/Deep").c_str()), 0);
    // The start-up drive and directory are worked out from the working directory, so the state has
    // to be reset after the chdir to see the new one.
    HostResetState();
    EXPECT_EQ(currentDisk(), 4u); // D's root is a longer prefix than C's "/"
    EXPECT_EQ(currentDir(0), "Work\\Deep");
    EXPECT_EQ(currentDir(4), "Work\\Deep");
    EXPECT_EQ(currentDir(3), ""); // every other drive starts at its root
}

TEST_F(PlatformFilesPaths, WithoutMappingsEveryHostPathIsOnC) {
    fs::create_directories(root / "Sub");
    ASSERT_EQ(DosSetCurrentDir((root / "SUB").c_str()), NO_ERROR);
    EXPECT_EQ(currentDisk(), 3u);
    // DosQueryCurrentDir gives the directory without a leading separator, so the first "/" is
    // dropped before the others become backslashes.
    std::string want = (root / "Sub").string().substr(1);
    for (char& c : want)
        if (c == '/')
            c = '\\';
    EXPECT_EQ(currentDir(0), want);
    // The drive and directory read back as an OS/2 path lead to the same place.
    std::string host;
    ASSERT_EQ(os2posix::mapPath(("C:\\" + want).c_str(), host), NO_ERROR);
    EXPECT_EQ(host, (root / "Sub").string());
}

TEST_F(PlatformFilesPaths, EachDriveKeepsItsOwnDirectory) {
    fs::create_directories(root / "d/DirD");
    fs::create_directories(root / "e/DirE");
    setDrive('D', root / "d");
    setDrive('E', root / "e");
    ASSERT_EQ(DosSetDefaultDisk(4), NO_ERROR);
    ASSERT_EQ(DosSetCurrentDir("D:\\dird"), NO_ERROR);
    EXPECT_EQ(fs::current_path(), root / "d/DirD");
    // Another drive's directory changes without moving the working directory.
    ASSERT_EQ(DosSetCurrentDir("e:\\DIRE"), NO_ERROR);
    // D is still the current drive, so E's new directory is only remembered. The process moves
    // there when E becomes current below.
    EXPECT_EQ(fs::current_path(), root / "d/DirD");
    EXPECT_EQ(currentDir(5), "DirE");
    EXPECT_EQ(currentDisk(), 4u);
    ASSERT_EQ(DosSetDefaultDisk(5), NO_ERROR);
    EXPECT_EQ(fs::current_path(), root / "e/DirE");
    EXPECT_EQ(currentDir(0), "DirE");
    EXPECT_EQ(currentDir(4), "DirD");
    // Going back to D restores the directory set for it earlier, not its root.
    ASSERT_EQ(DosSetDefaultDisk(4), NO_ERROR);
    EXPECT_EQ(fs::current_path(), root / "d/DirD");
}

TEST_F(PlatformFilesPaths, DirectoryErrors) {
    sandbox.write("d/file.txt", "x");
    setDrive('D', root / "d");
    setDrive('C', root / "c");
    APIRET rc = 0;
    EXPECT_EQ(DosSetCurrentDir("D:\\missing"), ERROR_PATH_NOT_FOUND);
    // A file in place of a directory gives the same code as a missing name.
    EXPECT_EQ(DosSetCurrentDir("D:\\file.txt"), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(DosSetCurrentDir("Q:\\"), ERROR_INVALID_DRIVE);
    // Drive 17 is Q, which is not mapped. Drive 0 means the current drive in a query, but it
    // cannot be made the default.
    EXPECT_EQ(DosSetDefaultDisk(17), ERROR_INVALID_DRIVE);
    EXPECT_EQ(DosSetDefaultDisk(0), ERROR_INVALID_DRIVE);
    currentDir(17, &rc);
    EXPECT_EQ(rc, ERROR_INVALID_DRIVE);
    // "/" is on no drive now that C is mapped.
    EXPECT_EQ(DosSetCurrentDir("/"), ERROR_PATH_NOT_FOUND);
    // None of the failed calls may have moved the process from where the fixture put it.
    EXPECT_EQ(fs::current_path(), root);
}

TEST_F(PlatformFilesPaths, WorkingDirectoryOutsideEveryDriveHasNoCurrentDir) {
    fs::create_directories(root / "elsewhere");
    setDrive('C', root / "c");
    ASSERT_EQ(chdir((root / "elsewhere").c_str()), 0);
    HostResetState();
    // No drive holds the working directory, so the current drive falls back to C, yet C has no
    // directory to report until one is set.
    EXPECT_EQ(currentDisk(), 3u);
    APIRET rc = 0;
    currentDir(0, &rc);
    EXPECT_EQ(rc, ERROR_PATH_NOT_FOUND);
    ASSERT_EQ(DosSetCurrentDir("C:\\"), NO_ERROR);
    EXPECT_EQ(currentDir(0), "");
    // Setting a directory on the current drive also brings the process back onto that drive.
    EXPECT_EQ(fs::current_path(), root / "c");
}

TEST_F(PlatformFilesPaths, QueryCurrentDirHonoursTheBufferSize) {
    fs::create_directories(root / "d/Abc");
    setDrive('D', root / "d");
    ASSERT_EQ(DosSetCurrentDir("D:\\abc"), NO_ERROR);
    ASSERT_EQ(DosSetDefaultDisk(4), NO_ERROR);
    BYTE buf[8];
    // The filler shows which bytes the call writes.
    std::memset(buf, '#', sizeof(buf));
    ULONG size = 3; // "Abc" needs 4 with its terminator
    EXPECT_EQ(DosQueryCurrentDir(0, buf, &size), ERROR_BUFFER_OVERFLOW);
    // A buffer that is too small gets the needed size back, terminator included, and its bytes
    // stay as they were.
    EXPECT_EQ(size, 4u);
    for (BYTE b : buf)
        EXPECT_EQ(b, '#');
    size = 4;
    ASSERT_EQ(DosQueryCurrentDir(0, buf, &size), NO_ERROR);
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "Abc");
    // "Abc" and its terminator fill indexes 0 to 3, so index 4 must still hold the filler.
    EXPECT_EQ(buf[4], '#');
}

} // namespace

namespace {

// The descriptor paths that the backend writes and reads back: only what descriptorPath writes
// names a descriptor, the rest is an ordinary path.
TEST(PlatformPathSteps, DescriptorPathsReadBackAsTheyAreWritten) {
    // Receives the offset just behind the descriptor number, where the path below the descriptor
    // begins. For a bare descriptor path that is the whole length.
    std::size_t rest = 0;
    EXPECT_EQ(os2posix::descriptorOfPath(os2posix::descriptorPath(7), &rest), 7);
    EXPECT_EQ(rest, os2posix::descriptorPath(7).size());
    // 2147483647 is the largest 32-bit int; the list below holds the next number up, which must be
    // refused.
    const std::string below = os2posix::descriptorPath(2147483647, "a/b");
    EXPECT_EQ(os2posix::descriptorOfPath(below, &rest), 2147483647);
    EXPECT_EQ(below.substr(rest), "/a/b");
    // In turn: no number, a minus sign, a plus sign, a blank, a trailing letter, one above the int
    // range, a number too large for 64 bits, another directory, and a number without the prefix.
    for (const char* other : {"/proc/self/fd/", "/proc/self/fd/-1", "/proc/self/fd/+3",
                              "/proc/self/fd/ 3", "/proc/self/fd/3x", "/proc/self/fd/2147483648",
                              "/proc/self/fd/99999999999999999999", "/proc/self/fdx/3", "3"}) {
        EXPECT_EQ(os2posix::descriptorOfPath(other), -1) << other;
    }
}

// A split needs a real last name. Trailing slashes are dropped first, a bare name lies in ".", and
// a path that is empty, is the root or ends in "." or ".." has none.
TEST(PlatformPathSteps, AHostPathSplitsIntoItsDirectoryAndLastName) {
    struct Split {
        const char* path;
        const char* dir; // null: no last name to take
        const char* name;
    };
    for (const Split& c :
         {Split{"a/b/c", "a/b", "c"}, Split{"a/b//", "a", "b"}, Split{"/x", "/", "x"},
          Split{"x", ".", "x"}, Split{"/", nullptr, ""}, Split{"", nullptr, ""},
          Split{"a/..", nullptr, ""}, Split{"a/.", nullptr, ""}}) {
        std::string dir, name;
        const bool split = os2posix::splitHostPath(c.path, dir, name);
        EXPECT_EQ(split, c.dir != nullptr) << c.path;
        // EXPECT_EQ does not stop the test, so a split that wrongly succeeds would go on to
        // compare with a null dir; the second condition prevents that.
        if (split && c.dir != nullptr) {
            EXPECT_EQ(dir, c.dir) << c.path;
            EXPECT_EQ(name, c.name) << c.path;
        }
    }
}

} // namespace
