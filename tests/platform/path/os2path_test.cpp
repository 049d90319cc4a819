// The OS/2 path syntax: which names stay below a root, drive prefixes, components and case.
#include "platform/os2path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct NameCase {
    const char* name;
    bool safe;
};

// Backslashes are shown as slashes in the case's printed form, so "a\b" and "a/b" look alike
// there.
void PrintTo(const NameCase& c, std::ostream* os) {
    std::string shown = c.name;
    for (char& ch : shown)
        if (ch == '\\')
            ch = '/';
    *os << "[" << shown << "]";
}

class Os2PathSafeBelowRoot : public ::testing::TestWithParam<NameCase> {};

TEST_P(Os2PathSafeBelowRoot, RefusesEveryWayOutOfTheRoot) {
    EXPECT_EQ(os2path::isSafeBelowRoot(GetParam().name), GetParam().safe);
}

// Dots are refused only where they make up a whole component, so "...", ".profile" and "a..b"
// pass. The check does not resolve the path: "a/../b" would end up below the root and is refused
// all the same. A colon is refused in any component, not just as a drive prefix.
INSTANTIATE_TEST_SUITE_P(
    Names, Os2PathSafeBelowRoot,
    ::testing::Values(NameCase{"tamsel.exe", true}, NameCase{"doc\\readme.txt", true},
                      NameCase{"a/b\\c", true}, NameCase{".profile", true}, NameCase{"...", true},
                      NameCase{"a..b\\..c", true}, NameCase{"", false},
                      NameCase{"\\etc\\passwd", false}, NameCase{"/etc/passwd", false},
                      NameCase{"C:evil", false}, NameCase{"c:\\evil", false},
                      NameCase{"dir\\x:y", false}, NameCase{"..", false},
                      NameCase{"a\\..\\..\\b", false}, NameCase{"a/../b", false},
                      NameCase{".", false}, NameCase{"a\\.\\b", false}, NameCase{"a\\\\b", false},
                      NameCase{"dir\\", false}));

// Null has a test of its own because PrintTo builds a std::string from the name, which must not be
// done with a null pointer.
TEST(Os2PathSafeBelowRootNull, IsRefused) {
    EXPECT_FALSE(os2path::isSafeBelowRoot(nullptr));
}

// Drives are numbered from 1 for A to 26 for Z, in either case; 0 means that the path names none.
struct DriveCase {
    const char* path;
    unsigned drive;
};

class Os2PathDrive : public ::testing::TestWithParam<DriveCase> {};

// Only an ASCII letter makes a drive: the bytes next to "A", "Z", "a" and "z" do not.
TEST_P(Os2PathDrive, TakesOnlyALetterAndAColon) {
    EXPECT_EQ(os2path::driveOf(GetParam().path), GetParam().drive) << GetParam().path;
}

// "@" and "[" enclose the capitals, and the backquote and "{" the small letters, so a range that
// is off by one would show. 0xC3 would turn into "C" if its top bit were dropped. The colon has to
// be the second character, which rules out "C\:".
INSTANTIATE_TEST_SUITE_P(Paths, Os2PathDrive,
                         ::testing::Values(DriveCase{"A:", 1}, DriveCase{"c:\\TEMP", 3},
                                           DriveCase{"Z:x", 26}, DriveCase{"z:", 26},
                                           DriveCase{"@:", 0}, DriveCase{"[:", 0},
                                           DriveCase{"`:", 0}, DriveCase{"{:", 0},
                                           DriveCase{"1:", 0}, DriveCase{"\xC3:", 0},
                                           DriveCase{"C", 0}, DriveCase{"C\\:", 0},
                                           DriveCase{"", 0}, DriveCase{nullptr, 0}));

TEST(Os2PathComponents, DropsSeparatorsAndEmptyComponents) {
    EXPECT_EQ(os2path::components("\\a//b\\c.txt\\"),
              (std::vector<std::string>{"a", "b", "c.txt"}));
    // This is a plain split: the drive prefix stays in the first component and ".." is kept, not
    // resolved. Whether a path stays below a root is for isSafeBelowRoot to say.
    EXPECT_EQ(os2path::components("C:x\\..\\y"), (std::vector<std::string>{"C:x", "..", "y"}));
    EXPECT_TRUE(os2path::components("\\/").empty());
}

TEST(Os2PathCase, FoldsAsciiOnly) {
    EXPECT_TRUE(os2path::equalNoCase("TAMSEL.EXE", "tamsel.exe"));
    EXPECT_TRUE(os2path::equalNoCase("", ""));
    // The shorter name is tried on both sides, so that a prefix passes for equal in neither order.
    EXPECT_FALSE(os2path::equalNoCase("tamsel", "tamsel.exe"));
    EXPECT_FALSE(os2path::equalNoCase("tamsel.exe", "tamsel"));
    EXPECT_FALSE(os2path::equalNoCase("[", "{"));       // 0x5B and 0x7B differ by the case bit only
    EXPECT_FALSE(os2path::equalNoCase("\xC9", "\xE9")); // Latin-1 E and e with acute
    EXPECT_EQ(os2path::toUpper('q'), 'Q');
    EXPECT_EQ(os2path::toUpper('@'), '@');
}

} // namespace
