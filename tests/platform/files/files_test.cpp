// DosOpen and friends, path information, deletion and the process queries, on real files.
#include "platform/os2.h"
#include "tests/platform/files/fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ostream>
#include <string>

namespace {

namespace fs = std::filesystem;
using platformtest::DriveSandboxTest;

// Drives the OS/2 file calls against real files in a sandbox mapped as drive D, checking the
// returned codes and, where it matters, what is left on disk. The fixtures build on each other:
// the first maps the drive and wraps DosOpen, and the error table and the path queries inherit
// from it. Names are often passed in another case than on disk, so case-insensitive lookup is
// tested along the way. The process tests need no drive and compare the results with what the host
// says about the running process.
constexpr ULONG OPEN_EXISTING = OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS;
constexpr ULONG PROBE_MODE = 0x21C0; // read-only, deny none, no inherit, sequential

class PlatformFilesOpen : public DriveSandboxTest {
  protected:
    void SetUp() override {
        // The base must run first: it fills in root and unmaps every letter, so a mapping of D
        // made earlier would be lost.
        DriveSandboxTest::SetUp();
        setDrive('D', root.c_str());
    }
    APIRET open(const char* name, HFILE& h, ULONG& action, ULONG flags = OPEN_EXISTING,
                ULONG mode = PROBE_MODE) {
        return DosOpen(name, &h, &action, 0, FILE_NORMAL, flags, mode, nullptr);
    }
};

TEST_F(PlatformFilesOpen, ReadsPositionsAndCloses) {
    sandbox.write("Data/tamsel.exe", "0123456789");
    HFILE h = 0;
    ULONG action = 0;
    ASSERT_EQ(open("D:\\DATA\\TAMSEL.EXE", h, action), NO_ERROR);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(action, 1u); // the file existed
    char buf[16] = {};
    // Both start at 99 so that a call which forgets to write its result is noticed.
    ULONG got = 99, pos = 99;
    ASSERT_EQ(DosSetFilePtr(h, 6, FILE_BEGIN, &pos), NO_ERROR);
    EXPECT_EQ(pos, 6u);
    ASSERT_EQ(DosRead(h, buf, 2, &got), NO_ERROR);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(std::string(buf, 2), "67");
    // The read moved the position from 6 to 8, so three back is 5.
    ASSERT_EQ(DosSetFilePtr(h, -3, FILE_CURRENT, &pos), NO_ERROR);
    EXPECT_EQ(pos, 5u);
    ASSERT_EQ(DosSetFilePtr(h, -2, FILE_END, &pos), NO_ERROR);
    EXPECT_EQ(pos, 8u);
    ASSERT_EQ(DosRead(h, buf, sizeof(buf), &got), NO_ERROR);
    EXPECT_EQ(got, 2u); // only what is left
    ASSERT_EQ(DosRead(h, buf, sizeof(buf), &got), NO_ERROR);
    EXPECT_EQ(got, 0u); // end of file is no error
    // The file has ten bytes, so eleven back from the end would be position -1.
    EXPECT_EQ(DosSetFilePtr(h, -11, FILE_END, &pos), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(DosSetFilePtr(h, -1, FILE_BEGIN, &pos), ERROR_NEGATIVE_SEEK);
    ASSERT_EQ(DosClose(h), NO_ERROR);
    // Once closed, the handle must be refused by each call, not only by a second close.
    EXPECT_EQ(DosClose(h), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosRead(h, buf, 1, &got), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosSetFilePtr(h, 0, FILE_BEGIN, &pos), ERROR_INVALID_HANDLE);
}

TEST_F(PlatformFilesOpen, HandleIsNotInheritedByAChild) {
    sandbox.write("f", "x");
    HFILE h = 0;
    ULONG action = 0;
    ASSERT_EQ(open("D:\\F", h, action), NO_ERROR);
    // std::system runs the command in a child process, where a descriptor shows up under /dev/fd
    // only if it was inherited. The handle value is used as the descriptor number.
    const std::string probe = "test -e /dev/fd/" + std::to_string(h);
    EXPECT_NE(std::system(probe.c_str()), 0);
    EXPECT_EQ(std::system("test -e /dev/fd/1"), 0); // the probe itself can see a handle
    DosClose(h);
}

struct OpenErrorCase {
    const char* label;
    const char* name;
    ULONG flags;
    ULONG mode;
    APIRET rc;
};

// Names the case in test output.
void PrintTo(const OpenErrorCase& c, std::ostream* os) {
    *os << c.label;
}

// The test body creates present.exe and SubDir, so rows naming them fail for the flags, the mode
// or the kind of entry, not because the name is missing.
const OpenErrorCase openErrors[] = {
    {"MissingFile", "D:\\missing.exe", OPEN_EXISTING, PROBE_MODE, ERROR_OPEN_FAILED},
    {"MissingDirectory", "D:\\nodir\\file.exe", OPEN_EXISTING, PROBE_MODE, ERROR_PATH_NOT_FOUND},
    {"Directory", "D:\\SubDir", OPEN_EXISTING, PROBE_MODE, ERROR_ACCESS_DENIED},
    {"UnmappedDrive", "Q:\\file.exe", OPEN_EXISTING, PROBE_MODE, ERROR_INVALID_DRIVE},
    {"ExistsButMustBeNew", "D:\\present.exe",
     OPEN_ACTION_FAIL_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW, 2, ERROR_OPEN_FAILED},
    {"BadAccessMode", "D:\\present.exe", OPEN_EXISTING, 0x0003, ERROR_INVALID_ACCESS},
};

class PlatformFilesOpenErrors : public PlatformFilesOpen,
                                public ::testing::WithParamInterface<OpenErrorCase> {};

TEST_P(PlatformFilesOpenErrors, GiveTheOs2Code) {
    sandbox.write("present.exe", "x");
    fs::create_directories(root / "SubDir");
    const OpenErrorCase& c = GetParam();
    // An arbitrary marker: a failed open must leave the caller's handle variable as it was.
    HFILE h = 12345;
    ULONG action = 0;
    EXPECT_EQ(open(c.name, h, action, c.flags, c.mode), c.rc);
    EXPECT_EQ(h, 12345u);
    // No row may truncate or change the existing file, whatever its flags ask for.
    EXPECT_EQ(sandbox.read("present.exe"), "x");
}

INSTANTIATE_TEST_SUITE_P(Table, PlatformFilesOpenErrors, ::testing::ValuesIn(openErrors),
                         [](const ::testing::TestParamInfo<OpenErrorCase>& info) {
                             // The label becomes part of the test name, so it must be unique in
                             // the table and hold only letters, digits and underscores.
                             return std::string(info.param.label);
                         });

TEST_F(PlatformFilesOpen, CreatesAndReplaces) {
    HFILE h = 0;
    ULONG action = 0;
    // Both opens use the same flags; only what is on disk decides between creating (2) and
    // replacing (3).
    const ULONG create = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS;
    ASSERT_EQ(open("D:\\New.txt", h, action, create, OPEN_ACCESS_READWRITE), NO_ERROR);
    EXPECT_EQ(action, 2u); // created
    DosClose(h);
    EXPECT_TRUE(fs::is_regular_file(root / "New.txt"));
    sandbox.write("New.txt", "old content");
    // The upper-case name must find New.txt. A lookup that minded case would create a second file
    // and report 2.
    ASSERT_EQ(open("D:\\NEW.TXT", h, action, create, OPEN_ACCESS_READWRITE), NO_ERROR);
    EXPECT_EQ(action, 3u); // truncated
    DosClose(h);
    EXPECT_EQ(sandbox.read("New.txt"), "");
}

class PlatformFilesPathInfo : public PlatformFilesOpen {
  protected:
    // The size can be set apart from the real structure so that a test can claim a buffer that is
    // too small.
    APIRET query(const char* name, FILESTATUS3& st, ULONG size = sizeof(FILESTATUS3)) {
        return DosQueryPathInfo(name, FIL_STANDARD, &st, size);
    }
};

TEST_F(PlatformFilesPathInfo, FileAndDirectory) {
    const fs::path file = sandbox.write("Tamsel/TAMSEL.EXE", "12345");
    std::tm when{};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 2; // March
    when.tm_mday = 7;
    when.tm_hour = 13;
    when.tm_min = 45;
    when.tm_sec = 31;
    // Lets mktime work out whether daylight saving applies, so the file time is 13:45:31 local
    // time in any zone.
    when.tm_isdst = -1;
    const utimbuf times{std::mktime(&when), std::mktime(&when)};
    ASSERT_EQ(utime(file.c_str(), &times), 0);
    FILESTATUS3 st{};
    ASSERT_EQ(query("d:\\tamsel\\tamsel.exe", st), NO_ERROR);
    EXPECT_EQ(st.cbFile, 5u);
    EXPECT_EQ(st.attrFile & FILE_DIRECTORY, 0u);
    // The packed date holds years since 1980 from bit 9, the month from bit 5 and the day below:
    // 44, 3 and 7 give 22631.
    EXPECT_EQ(st.fdateLastWrite.value, ((2024 - 1980) << 9) | (3 << 5) | 7);
    // Seconds are stored in steps of two, so 31 becomes 15 and the odd second is lost.
    EXPECT_EQ(st.ftimeLastWrite.value, (13 << 11) | (45 << 5) | 15);
    ASSERT_EQ(query("D:\\TAMSEL", st), NO_ERROR);
    EXPECT_EQ(st.attrFile & FILE_DIRECTORY, FILE_DIRECTORY);
}

TEST_F(PlatformFilesPathInfo, HiddenAndReadOnlyAttributes) {
    sandbox.write(".hidden", "x");
    const fs::path ro = sandbox.write("readonly", "x");
    fs::permissions(ro, fs::perms::owner_read | fs::perms::group_read);
    FILESTATUS3 st{};
    ASSERT_EQ(query("D:\\.hidden", st), NO_ERROR);
    // Compares the whole attribute word, so a stray extra flag fails the test too.
    EXPECT_EQ(st.attrFile, FILE_HIDDEN);
    ASSERT_EQ(query("D:\\readonly", st), NO_ERROR);
    EXPECT_EQ(st.attrFile, FILE_READONLY);
}

TEST_F(PlatformFilesPathInfo, Errors) {
    FILESTATUS3 st{};
    // A fill pattern shows whether the refused call below wrote into the structure.
    std::memset(&st, 0xAB, sizeof(st));
    sandbox.write("f", "x");
    EXPECT_EQ(query("D:\\f", st, sizeof(st) - 1), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(st.attrFile, 0xABABABABu);
    // A missing last name and a missing directory on the way to it have different codes, and
    // callers can tell them apart.
    EXPECT_EQ(query("D:\\missing", st), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(query("D:\\missing\\f", st), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(query("Q:\\f", st), ERROR_INVALID_DRIVE);
}

TEST_F(PlatformFilesOpen, DeleteRemovesFilesOnly) {
    sandbox.write("tamsel.exe", "x");
    fs::create_directories(root / "Dir");
    EXPECT_EQ(DosDelete("D:\\TAMSEL.EXE"), NO_ERROR);
    EXPECT_FALSE(fs::exists(root / "tamsel.exe"));
    EXPECT_EQ(DosDelete("D:\\TAMSEL.EXE"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DosDelete("D:\\nodir\\x"), ERROR_PATH_NOT_FOUND);
    // The directory is found in spite of the lower-case name and then refused, so this is not a
    // failed lookup.
    EXPECT_EQ(DosDelete("D:\\dir"), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(fs::is_directory(root / "Dir"));
}

// ---- Process queries -----------------------------------------------------------------------

class PlatformFilesProcess : public DriveSandboxTest {};

TEST_F(PlatformFilesProcess, ModuleNameIsTheRunningExecutable) {
    PIB* pib = nullptr;
    // Null for the first block is accepted when only the process block is wanted.
    ASSERT_EQ(DosGetInfoBlocks(nullptr, &pib), NO_ERROR);
    ASSERT_NE(pib, nullptr);
    EXPECT_EQ(pib->pib_ulpid, static_cast<ULONG>(getpid()));
    EXPECT_EQ(pib->pib_ulppid, static_cast<ULONG>(getppid()));
    char name[CCHMAXPATH];
    ASSERT_EQ(DosQueryModuleName(pib->pib_hmte, sizeof(name), name), NO_ERROR);
    EXPECT_EQ(fs::path(name), fs::read_symlink("/proc/self/exe"));
    const std::size_t length = std::strlen(name);
    char small[CCHMAXPATH];
    std::memset(small, '#', sizeof(small));
    // The length leaves out the terminating zero, so this buffer is exactly one byte too small.
    // The call must then write nothing at all, not a shortened name.
    EXPECT_EQ(DosQueryModuleName(pib->pib_hmte, static_cast<ULONG>(length), small),
              ERROR_INSUFFICIENT_BUFFER);
    for (char c : small)
        EXPECT_EQ(c, '#');
    // Any handle but the program's own must be refused; the next number up stands for those.
    EXPECT_EQ(DosQueryModuleName(pib->pib_hmte + 1, sizeof(name), name), ERROR_INVALID_HANDLE);
}

TEST_F(PlatformFilesProcess, ScanEnv) {
    setEnv("OS2STUB_TEST_TMP", "D:\\TEMP\\");
    setEnv("OS2STUB_TEST_UNSET", nullptr);
    PCSZ value = nullptr;
    ASSERT_EQ(DosScanEnv("OS2STUB_TEST_TMP", &value), NO_ERROR);
    EXPECT_STREQ(value, "D:\\TEMP\\");
    EXPECT_EQ(DosScanEnv("OS2STUB_TEST_UNSET", &value), ERROR_ENVVAR_NOT_FOUND);
}

// ---- Error codes ---------------------------------------------------------------------------

TEST(PlatformFilesErrors, Names) {
    EXPECT_STREQ(os2ErrorName(ERROR_FILENAME_EXCED_RANGE), "ERROR_FILENAME_EXCED_RANGE");
    EXPECT_STREQ(os2ErrorName(NO_ERROR), "NO_ERROR");
    // A code without a name gives a fixed text rather than null, so the result can be printed
    // without a check.
    EXPECT_STREQ(os2ErrorName(9999), "unknown");
}

} // namespace
