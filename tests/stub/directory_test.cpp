// Changing and learning the current drive and directory.
#include <gtest/gtest.h>

#include "tests/stub/driver_fixture.h"

namespace {

using recplat::calls;
using recplat::script;
using stubtest::StubDriverTest;

struct ChangeCase {
    const char* directory;
    std::vector<std::string> expected;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << recplat::printable(c.directory);
}

class StubChangeDirectory : public StubDriverTest,
                            public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(StubChangeDirectory, MakesTheDriveCurrentFirst) {
    EXPECT_EQ(changeDirectory(GetParam().directory), NO_ERROR);
    EXPECT_EQ(calls(), GetParam().expected);
}

// The expected disk number is the letter's place in the alphabet from A = 1, in either case: d
// gives 4, C gives 3 and z gives 26. A path without a drive, the empty one included, selects no
// disk, so the directory call stands alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, StubChangeDirectory,
    ::testing::Values(ChangeCase{"d:\\TEMP", {"DosSetDefaultDisk 4", "DosSetCurrentDir d:\\TEMP"}},
                      ChangeCase{"C:\\", {"DosSetDefaultDisk 3", "DosSetCurrentDir C:\\"}},
                      ChangeCase{"z:x", {"DosSetDefaultDisk 26", "DosSetCurrentDir z:x"}},
                      ChangeCase{"\\TEMP", {"DosSetCurrentDir \\TEMP"}},
                      ChangeCase{"", {"DosSetCurrentDir "}}));

TEST_F(StubDriverTest, StubChangeDirectoryPassesOnTheResultAndRefusesNull) {
    script().setDirResults["D:\\GONE"] = ERROR_PATH_NOT_FOUND;
    EXPECT_EQ(changeDirectory("D:\\GONE"), ERROR_PATH_NOT_FOUND);
    // Drops what the first call recorded; otherwise the check that null reaches no platform call
    // would see the earlier entries.
    calls().clear();
    EXPECT_EQ(changeDirectory(nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(calls().empty());
}

struct CurrentCase {
    ULONG disk;
    std::string dir;
    std::string expected;
};

void PrintTo(const CurrentCase& c, std::ostream* os) {
    *os << recplat::printable(c.expected);
}

class StubQueryCurrentDirectory : public StubDriverTest,
                                  public ::testing::WithParamInterface<CurrentCase> {};

TEST_P(StubQueryCurrentDirectory, GivesDriveColonBackslashAndTheDirectory) {
    script().currentDisk = GetParam().disk;
    // Entry 0 stands for the current drive, matching the drive=0 in the expected call.
    script().driveDirs[0] = GetParam().dir;
    char buffer[STUB_PATH_SIZE];
    EXPECT_EQ(queryCurrentDirectory(buffer), NO_ERROR);
    EXPECT_EQ(std::string(buffer), GetParam().expected);
    // The order counts: the disk number supplies the letter, then the directory is asked for.
    EXPECT_EQ(calls(), (std::vector<std::string>{"DosQueryCurrentDisk",
                                                 "DosQueryCurrentDir drive=0 size=257"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, StubQueryCurrentDirectory,
                         ::testing::Values(CurrentCase{3, "", "C:\\"},
                                           CurrentCase{4, "DIR\\SUB", "D:\\DIR\\SUB"}));

// A failed disk query must return its own code before anything is written, so the caller's earlier
// text survives.
TEST_F(StubDriverTest, StubQueryCurrentDirectoryLeavesTheBufferWhenTheDriveIsUnknown) {
    script().currentDiskRc = ERROR_INVALID_DRIVE;
    char buffer[STUB_PATH_SIZE] = "untouched";
    EXPECT_EQ(queryCurrentDirectory(buffer), ERROR_INVALID_DRIVE);
    EXPECT_STREQ(buffer, "untouched");
}

} // namespace
