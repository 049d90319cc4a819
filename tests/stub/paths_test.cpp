// The path join, the profile lookup of the installed installer and the file deletion.
#include <gtest/gtest.h>

#include "tests/stub/driver_fixture.h"

namespace {

using recplat::callsOf;
using recplat::script;
using stubtest::StubDriverTest;

// One join: expected is the whole buffer afterwards, so it shows whether a separator was put in.
struct JoinCase {
    const char* directory;
    const char* name;
    const char* expected;
};

// gtest finds this through the type's namespace and uses it to show the parameter in failure
// messages.
void PrintTo(const JoinCase& c, std::ostream* os) {
    *os << recplat::printable(std::string(c.directory) + " + " + c.name);
}

class StubJoinPath : public ::testing::TestWithParam<JoinCase> {};

// Success returns the caller's own buffer, not a new string. A backslash is added unless the
// directory already ends in one. A forward slash does not count, so "C:/TEMP/" and "x" give
// "C:/TEMP/\x", and an empty directory gives "\x".
TEST_P(StubJoinPath, JoinsWithOneBackslash) {
    char buffer[STUB_PATH_SIZE];
    EXPECT_EQ(joinPath(buffer, sizeof buffer, GetParam().directory, GetParam().name), buffer);
    EXPECT_STREQ(buffer, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, StubJoinPath,
                         ::testing::Values(JoinCase{"C:\\", "TAMSEL.EXE", "C:\\TAMSEL.EXE"},
                                           JoinCase{"C:\\TEMP", "x", "C:\\TEMP\\x"},
                                           JoinCase{"D:\\TEMP\\", "x", "D:\\TEMP\\x"},
                                           JoinCase{"", "x", "\\x"},
                                           JoinCase{"C:/TEMP/", "x", "C:/TEMP/\\x"}));

TEST(StubJoinPathBounds, RefusesWhatDoesNotFitAndNeverWritesPastTheBuffer) {
    // Two char arrays have no padding between them, so the first byte written past buffer lands in
    // guard.
    struct {
        char buffer[16];
        char guard[8];
    } area;
    std::memset(&area, 'G', sizeof area);
    // "C:\DIR" + "\" + 8 characters = 15 characters and the terminator: fits exactly.
    EXPECT_NE(joinPath(area.buffer, sizeof area.buffer, "C:\\DIR", "ABCDEFGH"), nullptr);
    EXPECT_STREQ(area.buffer, "C:\\DIR\\ABCDEFGH");
    // One character more needs 17 bytes with the terminator. The refusal must also empty the
    // buffer, which still holds the previous result.
    EXPECT_EQ(joinPath(area.buffer, sizeof area.buffer, "C:\\DIR", "ABCDEFGHI"), nullptr);
    EXPECT_STREQ(area.buffer, "");
    EXPECT_EQ(std::string(area.guard, sizeof area.guard), std::string(8, 'G'));
}

TEST_F(StubDriverTest, StubJoinPathOrReportNamesTheRefusedPath) {
    // The full path takes 18 characters and a terminator, so the message can't be taken from this
    // buffer.
    char buffer[8];
    EXPECT_EQ(joinPathOrReport(buffer, sizeof buffer, "C:\\TEMP", "TAMSEL.EXE"), nullptr);
    EXPECT_STREQ(errorMessage, "This path is too long to be used: C:\\TEMP\\TAMSEL.EXE");
}

struct InstallPathCase {
    const char* label;
    std::optional<std::string> profile;
    std::optional<ULONG> attributes; // unset: the path does not exist
    int expected;
    // True expects one disk query after the profile lookup; it needs profile set, since the test
    // dereferences it.
    bool looksAtDisk;
};

void PrintTo(const InstallPathCase& c, std::ostream* os) {
    *os << c.label;
}

// StubDriverTest is already a gtest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class StubQueryInstallPath : public StubDriverTest,
                             public ::testing::WithParamInterface<InstallPathCase> {};

TEST_P(StubQueryInstallPath, AcceptsOnlyAnExistingDirectory) {
    const InstallPathCase& c = GetParam();
    script().profilePath = c.profile;
    if (c.attributes && c.profile) {
        script().pathAttributes[*c.profile] = *c.attributes;
    }
    char buffer[STUB_PATH_SIZE];
    EXPECT_EQ(queryInstallPath(buffer, sizeof buffer), c.expected);
    // The calls are compared as exact text and in order, so an extra, missing or reordered query
    // fails too.
    std::vector<std::string> expectedCalls = {
        "PrfQueryProfileString 0xffffffff Tamsel Path default= size=260"};
    if (c.looksAtDisk) {
        expectedCalls.push_back("DosQueryPathInfo " + *c.profile + " level=1 cb=24");
    }
    EXPECT_EQ(callsOf({"PrfQueryProfileString", "DosQueryPathInfo"}), expectedCalls);
    // After a refusal the buffer's content is left unchecked.
    if (c.expected == 1) {
        EXPECT_EQ(std::string(buffer), *c.profile);
    }
}

// "C:" is scripted as an existing directory, so only its length can refuse it, before any disk
// query; the three characters of "C:\" are enough. "File" exists but lacks the directory
// attribute.
INSTANTIATE_TEST_SUITE_P(
    Cases, StubQueryInstallPath,
    ::testing::Values(InstallPathCase{"NoEntry", std::nullopt, std::nullopt, 0, false},
                      InstallPathCase{"TwoCharacters", "C:", FILE_DIRECTORY, 0, false},
                      InstallPathCase{"Directory", "C:\\TOOLS\\INST", FILE_DIRECTORY, 1, true},
                      InstallPathCase{"Root", "C:\\", FILE_DIRECTORY, 1, true},
                      InstallPathCase{"File", "C:\\TOOLS\\INST", FILE_ARCHIVED, 0, true},
                      InstallPathCase{"Missing", "C:\\GONE", std::nullopt, 0, true}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
