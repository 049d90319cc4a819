// The wildcard search over a real directory.
#include "platform/os2.h"
#include "tests/platform/files/fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platformtest::DriveSandboxTest;

// Runs wildcard searches over a filled sandbox directory and checks which entries come back, in
// which order, and how long a search handle lives. A table pairs patterns and attributes with the
// expected names and goes through a helper that drains a search one entry at a time. The other
// tests mostly call DosFindFirst and DosFindNext themselves to check entry fields, buffer limits,
// several searches at once and closing. A search starts from HDIR_CREATE, and the handle it gets
// back serves the later calls until DosFindClose.
constexpr ULONG FIND_BUFFER = 286; // what the installer search passes

// Names stay in the order the search returned them. endRc is the code that ended the loop, so a
// failed first call and an exhausted search both show up there.
struct Found {
    std::vector<std::string> names;
    APIRET endRc = NO_ERROR;
};

// Runs a whole search the way the installer search does and closes it.
Found findAll(const char* recipe, ULONG attributes) {
    Found found;
    unsigned char buf[FIND_BUFFER];
    HDIR h = HDIR_CREATE;
    ULONG count = 1;
    APIRET rc = DosFindFirst(recipe, &h, attributes, buf, sizeof(buf), &count, FIL_STANDARD);
    while (rc == NO_ERROR && count != 0) {
        EXPECT_EQ(count, 1u);
        const FILEFINDBUF3* entry = reinterpret_cast<const FILEFINDBUF3*>(buf);
        EXPECT_EQ(std::strlen(entry->achName), entry->cchName);
        found.names.push_back(entry->achName);
        // The count goes in as the number of entries wanted and comes back as the number
        // delivered, so it is set again before each call.
        count = 1;
        rc = DosFindNext(h, buf, sizeof(buf), &count);
    }
    found.endRc = rc;
    // A handle still equal to HDIR_CREATE means that no search was opened, and there is nothing to
    // close.
    if (h != HDIR_CREATE) {
        EXPECT_EQ(DosFindClose(h), NO_ERROR);
    }
    return found;
}

class PlatformFilesFind : public DriveSandboxTest {
  protected:
    void SetUp() override {
        DriveSandboxTest::SetUp();
        setDrive('D', root.c_str());
        sandbox.write("a.tsa", "a");
        sandbox.write("B.TSA", "bb");
        sandbox.write("tamsel-1.exe", "x");
        sandbox.write("Tamsel-2.EXE", "x");
        sandbox.write(".hidden.tsa", "x");
        sandbox.write("notes.txt", "x");
        sandbox.write("noext", "x");
        // The directory and the pipe share the .tsa ending with ordinary files, so only the
        // attributes passed to the search decide whether they appear.
        fs::create_directories(root / "sub.tsa");
        ASSERT_EQ(mkfifo((root / "pipe.tsa").c_str(), 0600), 0);
    }
};

struct FindCase {
    const char* label;
    const char* pattern; // below D:\ .
    ULONG attributes;
    std::vector<std::string> names; // in name order
};

// Names the case in test output.
void PrintTo(const FindCase& c, std::ostream* os) {
    *os << c.label;
}

// Attributes add to the ordinary files instead of selecting: FILE_DIRECTORY returns sub.tsa along
// with B.TSA and a.tsa. Names are expected in byte order, so '.' comes before 'B' and 'B' before
// 'a'.
const FindCase findCases[] = {
    {"OrdinaryFilesOnly", "*.tsa", FILE_NORMAL, {"B.TSA", "a.tsa"}},
    {"CaseOfPattern", "TAMSEL-*.EXE", FILE_NORMAL, {"Tamsel-2.EXE", "tamsel-1.exe"}},
    {"QuestionMarkIsOneCharacter", "?.TSA", FILE_NORMAL, {"B.TSA", "a.tsa"}},
    {"StarDotStarMatchesNamesWithoutDot",
     "*.*",
     FILE_NORMAL,
     {"B.TSA", "Tamsel-2.EXE", "a.tsa", "noext", "notes.txt", "tamsel-1.exe"}},
    {"WithDirectories", "*.tsa", FILE_DIRECTORY, {"B.TSA", "a.tsa", "sub.tsa"}},
    {"WithHidden", "*.tsa", FILE_HIDDEN, {".hidden.tsa", "B.TSA", "a.tsa"}},
    {"WithSystem", "*.tsa", FILE_SYSTEM, {"B.TSA", "a.tsa", "pipe.tsa"}},
    {"ExactName", "NOTES.TXT", FILE_NORMAL, {"notes.txt"}},
    {"NoMatch", "*.zip", FILE_NORMAL, {}},
};

class PlatformFilesFindTable : public PlatformFilesFind,
                               public ::testing::WithParamInterface<FindCase> {};

TEST_P(PlatformFilesFindTable, ReturnsTheMatchingEntries) {
    const FindCase& c = GetParam();
    // The lower-case drive letter checks that the case of the letter does not matter either.
    const Found found = findAll((std::string("d:\\") + c.pattern).c_str(), c.attributes);
    EXPECT_EQ(found.names, c.names);
    EXPECT_EQ(found.endRc, ERROR_NO_MORE_FILES);
}

INSTANTIATE_TEST_SUITE_P(Table, PlatformFilesFindTable, ::testing::ValuesIn(findCases),
                         [](const ::testing::TestParamInfo<FindCase>& info) {
                             return std::string(info.param.label);
                         });

TEST_F(PlatformFilesFind, HostDirectoryAndRelativeSpecs) {
    EXPECT_EQ(findAll((root.string() + "/*.TSA").c_str(), FILE_NORMAL).names,
              (std::vector<std::string>{"B.TSA", "a.tsa"}));
    // Without a drive or directory the name is looked up in the working directory, which the
    // fixture has set to the sandbox.
    EXPECT_EQ(findAll("b.tsa", FILE_NORMAL).names, std::vector<std::string>{"B.TSA"});
    // A drive letter without a backslash is relative to the current directory of that drive, here
    // the root.
    EXPECT_EQ(findAll("D:a.TSA", FILE_NORMAL).names, std::vector<std::string>{"a.tsa"});
}

TEST_F(PlatformFilesFind, EntryCarriesSizeAndAttributes) {
    unsigned char buf[FIND_BUFFER];
    HDIR h = HDIR_CREATE;
    ULONG count = 1;
    ASSERT_EQ(DosFindFirst("D:\\b.tsa", &h, FILE_NORMAL, buf, sizeof(buf), &count, FIL_STANDARD),
              NO_ERROR);
    EXPECT_NE(h, HDIR_CREATE);
    const FILEFINDBUF3* entry = reinterpret_cast<const FILEFINDBUF3*>(buf);
    // Setup wrote "bb" into B.TSA, hence two bytes.
    EXPECT_EQ(entry->cbFile, 2u);
    EXPECT_EQ(entry->attrFile, FILE_NORMAL);
    EXPECT_EQ(entry->oNextEntryOffset, 0u);
    // Only one name matches, so the search is now exhausted. Its handle stays open all the same,
    // and the first close below still succeeds.
    EXPECT_EQ(DosFindNext(h, buf, sizeof(buf), &count), ERROR_NO_MORE_FILES);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(DosFindClose(h), NO_ERROR);
    EXPECT_EQ(DosFindClose(h), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosFindNext(h, buf, sizeof(buf), &count), ERROR_INVALID_HANDLE);
}

TEST_F(PlatformFilesFind, SmallBufferIsNeverOverrun) {
    // The exact size of the entry: the fixed part up to the name, five characters and the
    // terminating zero.
    const std::size_t need = offsetof(FILEFINDBUF3, achName) + std::strlen("B.TSA") + 1;
    unsigned char buf[FIND_BUFFER];
    std::memset(buf, 0xEE, sizeof(buf));
    HDIR h = HDIR_CREATE;
    ULONG count = 1;
    EXPECT_EQ(DosFindFirst("D:\\B.TSA", &h, FILE_NORMAL, buf, static_cast<ULONG>(need - 1), &count,
                           FIL_STANDARD),
              ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(count, 0u);
    // Checks the whole array, so neither a partly written entry nor a write past the stated size
    // goes unseen.
    for (unsigned char b : buf)
        ASSERT_EQ(b, 0xEE);
    // The entry is still there for a large enough buffer, and the bytes after it stay as they
    // were.
    ASSERT_EQ(DosFindNext(h, buf, static_cast<ULONG>(need), &count), NO_ERROR);
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(reinterpret_cast<FILEFINDBUF3*>(buf)->achName, "B.TSA");
    // The first byte after the entry; with the exact size passed in, it must still hold the fill.
    EXPECT_EQ(buf[need], 0xEE);
    EXPECT_EQ(DosFindClose(h), NO_ERROR);
}

TEST_F(PlatformFilesFind, Errors) {
    EXPECT_EQ(findAll("D:\\nodir\\*.tsa", FILE_NORMAL).endRc, ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(findAll("Q:\\*.tsa", FILE_NORMAL).endRc, ERROR_INVALID_DRIVE);
    // A search that found nothing keeps no handle.
    unsigned char buf[FIND_BUFFER];
    HDIR h = HDIR_CREATE;
    ULONG count = 1;
    EXPECT_EQ(DosFindFirst("D:\\*.zip", &h, FILE_NORMAL, buf, sizeof(buf), &count, FIL_STANDARD),
              ERROR_NO_MORE_FILES);
    EXPECT_EQ(count, 0u);
    // Whatever the failed call left in h must not be accepted as an open search.
    EXPECT_EQ(DosFindClose(h), ERROR_INVALID_HANDLE);
}

TEST_F(PlatformFilesFind, SearchesAreIndependent) {
    unsigned char buf[FIND_BUFFER];
    HDIR first = HDIR_CREATE, second = HDIR_CREATE;
    ULONG count = 1;
    // The two searches take turns and share one buffer, so each must keep its position behind its
    // own handle. The first has delivered B.TSA and goes on with a.tsa, while the second goes from
    // Tamsel-2.EXE to tamsel-1.exe.
    ASSERT_EQ(DosFindFirst("D:\\*.tsa", &first, 0, buf, sizeof(buf), &count, 1), NO_ERROR);
    ASSERT_EQ(DosFindFirst("D:\\*.exe", &second, 0, buf, sizeof(buf), &count, 1), NO_ERROR);
    EXPECT_NE(first, second);
    ASSERT_EQ(DosFindNext(first, buf, sizeof(buf), &count), NO_ERROR);
    EXPECT_STREQ(reinterpret_cast<FILEFINDBUF3*>(buf)->achName, "a.tsa");
    ASSERT_EQ(DosFindNext(second, buf, sizeof(buf), &count), NO_ERROR);
    EXPECT_STREQ(reinterpret_cast<FILEFINDBUF3*>(buf)->achName, "tamsel-1.exe");
    EXPECT_EQ(DosFindClose(first), NO_ERROR);
    EXPECT_EQ(DosFindClose(second), NO_ERROR);
}

TEST_F(PlatformFilesFind, ResetStateEndsSearchesAndClosesOpenedFiles) {
    unsigned char buf[FIND_BUFFER];
    HDIR search = HDIR_CREATE;
    ULONG count = 1;
    ASSERT_EQ(DosFindFirst("D:\\*.tsa", &search, 0, buf, sizeof(buf), &count, 1), NO_ERROR);
    HFILE file = 0;
    ULONG action = 0;
    ASSERT_EQ(DosOpen("D:\\a.tsa", &file, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                      OPEN_ACCESS_READONLY, nullptr),
              NO_ERROR);
    // The fixture makes this same call around each test, so handles that one test leaves open must
    // not work in the next.
    HostResetState();
    EXPECT_EQ(DosFindNext(search, buf, sizeof(buf), &count), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosFindClose(search), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosClose(file), ERROR_INVALID_HANDLE);
}

} // namespace
