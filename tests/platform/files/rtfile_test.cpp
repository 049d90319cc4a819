// The runtime file calls, the extraction calls' refusals and the fault seam.
#include "platform/os2.h"
#include "platform/rtfile.h"
#include "tests/doubles/rtfault.h"
#include "tests/platform/files/fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platformtest::DriveSandboxTest;

// Goes with the calls that may create a file; opens of files that must already exist pass 0
// instead.
constexpr int NEW_FILE = RT_S_IREAD | RT_S_IWRITE;

class PlatformFilesRuntime : public DriveSandboxTest {
  protected:
    // The base fixture is set up before D: is mapped to root, so that the D: names in the tests
    // resolve inside the sandbox. Clearing here as well as in TearDown gives a test no leftover
    // fault and call counts that start at zero.
    void SetUp() override {
        DriveSandboxTest::SetUp();
        setDrive('D', root.c_str());
        rtClearFaults();
    }
    // Faults go first, so that the base clean-up does not run under one.
    // PersistentShortReadsAndWrites, for example, ends with its read fault still active.
    void TearDown() override {
        rtClearFaults();
        DriveSandboxTest::TearDown();
    }
};

TEST_F(PlatformFilesRuntime, WriteReadSeekAndLength) {
    const int h = rtOpen("D:\\Out.bin", RT_O_RDWR | RT_O_CREAT | RT_O_TRUNC | RT_O_BINARY,
                         RT_SH_DENYWR, NEW_FILE);
    // Descriptors 0 to 2 belong to the standard streams, so a file handle must be 3 or higher.
    ASSERT_GE(h, 3);
    // The flag closes the descriptor on exec, so a program started later does not inherit it.
    EXPECT_TRUE(fcntl(h, F_GETFD) & FD_CLOEXEC);
    ASSERT_EQ(rtWrite(h, "hello world", 11), 11);
    EXPECT_EQ(rtTell(h), 11);
    EXPECT_EQ(rtLength(h), 11);
    // "hello " takes 6 of the 11 bytes. The 16-byte read from there returns the remaining 5, and
    // the next read returns 0 for end of file, not -1.
    ASSERT_EQ(rtSeek(h, 6), 6);
    char buf[16] = {};
    ASSERT_EQ(rtRead(h, buf, sizeof(buf)), 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    EXPECT_EQ(rtRead(h, buf, sizeof(buf)), 0);
    // A position before the start of the file is refused.
    EXPECT_EQ(rtSeek(h, -1), -1);
    ASSERT_EQ(rtClose(h), 0);
    // Nothing is opened after the first close, so the number cannot have been reused and both
    // calls must report a dead handle.
    EXPECT_EQ(rtClose(h), -1);
    EXPECT_EQ(rtRead(h, buf, 1), -1);
    // Names match without regard to case.
    const int again = rtOpen("d:/OUT.BIN", RT_O_RDONLY, RT_SH_DENYWR, 0);
    ASSERT_GE(again, 3);
    EXPECT_EQ(rtLength(again), 11);
    rtClose(again);
}

TEST_F(PlatformFilesRuntime, OpenRefusesWhatIsNoFile) {
    fs::create_directories(root / "Dir");
    EXPECT_EQ(rtOpen("D:\\missing", RT_O_RDONLY, 0, 0), -1);
    EXPECT_EQ(rtOpen("D:\\Dir", RT_O_RDONLY, 0, 0), -1);
    // This fixture maps D: only, and the test adds no mapping for Q:.
    EXPECT_EQ(rtOpen("Q:\\x", RT_O_RDONLY, 0, 0), -1);
    sandbox.write("present", "x");
    // With RT_O_EXCL the open must create the file itself, so one that exists makes it fail.
    EXPECT_EQ(rtOpen("D:\\present", RT_O_RDWR | RT_O_CREAT | RT_O_EXCL, 0, NEW_FILE), -1);
    // A plain read-only open of a FIFO waits until a writer appears. There is none here, so an
    // open that waited would hang the test rather than fail it.
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
    const int h = rtOpen("D:\\fifo", RT_O_RDONLY, 0, 0); // must not block
    EXPECT_GE(h, 3);
    rtClose(h);
}

TEST_F(PlatformFilesRuntime, MkdirAndTimes) {
    EXPECT_EQ(rtMkdir("D:\\NewDir"), 0);
    EXPECT_TRUE(fs::is_directory(root / "NewDir"));
    // On a file system that tells case apart, a plain mkdir would make a second directory here.
    // The refusal shows that the existing entry is looked up without regard to case.
    EXPECT_EQ(rtMkdir("D:\\newdir"), -1); // exists already
    const int h = rtOpen("D:\\NewDir\\f", RT_O_WRONLY | RT_O_CREAT, 0, NEW_FILE);
    ASSERT_GE(h, 3);
    // The access time comes first and the modification time second. The two values differ, so the
    // checks below would catch a swap.
    ASSERT_EQ(rtSetTimes(h, 1000000000, 1234567890), 0);
    rtClose(h);
    struct stat st;
    ASSERT_EQ(stat((root / "NewDir/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1234567890);
    EXPECT_EQ(st.st_atime, 1000000000);
}

// Sizes and positions past 2 and 4 GiB, as a sparse file gives them cheaply: a 32-bit build
// must open, size and position such a file as any other.
TEST_F(PlatformFilesRuntime, AFileOver4GiBIsOpenedSizedAndPositioned) {
    // The cast comes before the shift because 5 << 30 is 5,368,709,120, which does not fit in a
    // 32-bit int.
    constexpr std::int64_t FIVE_GIB = std::int64_t(5) << 30;
    sandbox.write("big.bin", "");
    fs::resize_file(root / "big.bin", FIVE_GIB);
    const int h = rtOpen("D:\\BIG.BIN", RT_O_RDONLY | RT_O_BINARY, RT_SH_DENYWR, 0);
    ASSERT_GE(h, 3);
    EXPECT_EQ(rtLength(h), FIVE_GIB);
    // The position is 5,368,709,117, beyond 32 bits. Three bytes are left there, so the 8-byte
    // read returns 3 and the next one 0.
    EXPECT_EQ(rtSeek(h, FIVE_GIB - 3), FIVE_GIB - 3);
    EXPECT_EQ(rtTell(h), FIVE_GIB - 3);
    char tail[8];
    EXPECT_EQ(rtRead(h, tail, sizeof tail), 3);
    EXPECT_EQ(rtRead(h, tail, sizeof tail), 0);
    EXPECT_EQ(rtClose(h), 0);

    // The size field has 32 bits. Plain truncation of 5 GiB (0x140000000) would report 0x40000000,
    // a believable but false 1 GiB, so the largest value is expected instead.
    FILESTATUS3 info;
    ASSERT_EQ(DosQueryPathInfo("D:\\big.bin", FIL_STANDARD, &info, sizeof info), NO_ERROR);
    EXPECT_EQ(info.cbFile, 0xFFFFFFFFu); // clamped to the field
}

// ---- Extraction below a root ---------------------------------------------------------------

TEST_F(PlatformFilesRuntime, CreatesBelowTheRoot) {
    // The parents are made beforehand and in mixed case. The calls below spell them differently,
    // mix both separators and give the root with and without a trailing one.
    fs::create_directories(root / "tmp/Help/Sub");
    // The parents are matched without regard to case.
    int h = rtCreateBelow("D:\\TMP\\", "HELP/sub\\tamsel.hlp", RT_SH_DENYWR, NEW_FILE);
    ASSERT_GE(h, 3);
    EXPECT_TRUE(fcntl(h, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(rtWrite(h, "help text", 9), 9);
    rtClose(h);
    // Reading under the spelling on disk shows that the file went into the existing Help/Sub and
    // not into a new HELP/sub beside it.
    EXPECT_EQ(sandbox.read("tmp/Help/Sub/tamsel.hlp"), "help text");
    // An existing file, named in another case, is emptied rather than doubled.
    h = rtCreateBelow("D:\\tmp", "Help\\Sub\\TAMSEL.HLP", RT_SH_DENYWR, NEW_FILE);
    ASSERT_GE(h, 3);
    // Length 0 means that the nine bytes written before are gone.
    EXPECT_EQ(rtLength(h), 0);
    rtClose(h);
    // One file is left, and it keeps the lower-case name of its first creation although the second
    // call asked for TAMSEL.HLP.
    EXPECT_EQ(sandbox.listing(), (std::vector<std::string>{"tmp/", "tmp/Help/", "tmp/Help/Sub/",
                                                           "tmp/Help/Sub/tamsel.hlp"}));
    EXPECT_EQ(rtRemoveBelow("D:\\tmp", "help\\sub\\Tamsel.Hlp"), 0);
    EXPECT_FALSE(fs::exists(root / "tmp/Help/Sub/tamsel.hlp"));
    // The same call fails the second time because the file is already gone.
    EXPECT_EQ(rtRemoveBelow("D:\\tmp", "help\\sub\\Tamsel.Hlp"), -1);
    EXPECT_EQ(rtRemoveBelow("D:\\tmp", "help\\sub"), -1); // not a file
}

// A file that must be new is refused when one exists in any case, and nothing is touched.
TEST_F(PlatformFilesRuntime, CreateNewRefusesAnExistingFileInAnyCase) {
    fs::create_directories(root / "home/.ssh");
    sandbox.write("home/.bashrc", "mine");
    // rtCreateNewAt takes a handle to an open directory and a name in it, where rtCreateBelow
    // takes the root as a path. The handle stays open until the last call that uses it.
    const int dir = rtOpenDir("D:\\home");
    ASSERT_GE(dir, 3);
    for (const char* name : {".bashrc", ".BASHRC", ".BashRC"}) {
        // Reset on each round, so that EEXIST must come from this call and not from the round
        // before.
        errno = 0;
        EXPECT_EQ(rtCreateNewAt(dir, name, RT_SH_DENYWR, NEW_FILE), -1) << name;
        EXPECT_EQ(errno, EEXIST) << name;
    }
    // The content is unchanged, so none of the three refused calls emptied the file on its way to
    // the error.
    EXPECT_EQ(sandbox.read("home/.bashrc"), "mine");
    const int h = rtCreateNewAt(dir, ".profile", RT_SH_DENYWR, NEW_FILE);
    ASSERT_GE(h, 3);
    EXPECT_EQ(rtWrite(h, "new", 3), 3);
    rtClose(h);
    EXPECT_EQ(sandbox.read("home/.profile"), "new");
    // The file created just above now blocks its own name in another case.
    EXPECT_EQ(rtCreateNewAt(dir, ".PROFILE", RT_SH_DENYWR, NEW_FILE), -1);
    // The parent directory is no name for a new file.
    EXPECT_EQ(rtCreateNewAt(dir, "..", RT_SH_DENYWR, NEW_FILE), -1);
    rtClose(dir);
}

TEST_F(PlatformFilesRuntime, EmptyRootIsTheCurrentDirectory) {
    fs::create_directories(root / "work");
    // An empty root resolves against the current directory of the process, so the test has to move
    // into the sandbox first. Otherwise tamsel.exe would land wherever the tests were started.
    ASSERT_EQ(chdir((root / "work").c_str()), 0);
    const int h = rtCreateBelow("", "tamsel.exe", RT_SH_DENYWR, NEW_FILE);
    ASSERT_GE(h, 3);
    rtClose(h);
    EXPECT_TRUE(fs::is_regular_file(root / "work/tamsel.exe"));
}

struct RefusedName {
    const char* label;
    const char* name;
};

// Names the case in test output.
void PrintTo(const RefusedName& c, std::ostream* os) {
    *os << c.label;
}

// The table covers dot components, a leading separator of either kind, drive prefixes, empty
// components and the empty name. The label becomes part of the test's name, so it must be unique
// and made of letters, digits or underscores.
const RefusedName refusedNames[] = {
    {"DotDot", "..\\escape.txt"},  {"InnerDotDot", "a\\..\\..\\escape.txt"},
    {"Dot", ".\\file.txt"},        {"Backslash", "\\abs.txt"},
    {"Slash", "/abs.txt"},         {"Drive", "C:file.txt"},
    {"DriveRoot", "d:\\file.txt"}, {"EmptyComponent", "a\\\\file.txt"},
    {"TrailingSeparator", "a\\"},  {"Empty", ""},
};

class PlatformFilesRefusedName : public PlatformFilesRuntime,
                                 public ::testing::WithParamInterface<RefusedName> {};

TEST_P(PlatformFilesRefusedName, ChangesNothing) {
    // The listing must still hold just these two directories after both calls. A create that
    // followed "..\escape.txt" from here would show up as tmp/escape.txt, and one that made
    // missing parents would leave a directory.
    fs::create_directories(root / "tmp/a");
    const char* name = GetParam().name;
    EXPECT_EQ(rtCreateBelow("D:\\tmp\\a", name, 0, NEW_FILE), -1);
    EXPECT_EQ(rtRemoveBelow("D:\\tmp\\a", name), -1);
    EXPECT_EQ(sandbox.listing(), (std::vector<std::string>{"tmp/", "tmp/a/"}));
}

INSTANTIATE_TEST_SUITE_P(Table, PlatformFilesRefusedName, ::testing::ValuesIn(refusedNames),
                         [](const ::testing::TestParamInfo<RefusedName>& info) {
                             return std::string(info.param.label);
                         });

// A link planted in the shared directory must not redirect a write, a directory or a removal.
class PlatformFilesPlanted : public PlatformFilesRuntime {
  protected:
    // One link stands in the place of the file and one in the place of a directory, so both the
    // last component and a parent can be tried. Both lead to the victim directory, whose file
    // would show any damage.
    void SetUp() override {
        PlatformFilesRuntime::SetUp();
        sandbox.write("victim/tamsel.exe", "precious");
        fs::create_directories(root / "tmp");
        fs::create_symlink(root / "victim/tamsel.exe", root / "tmp/tamsel.exe");
        fs::create_symlink(root / "victim", root / "tmp/dir");
    }
    // Looks for each way a link could have been misused: the target emptied or removed, a new file
    // made beside it, or the link itself deleted or replaced by a plain file or directory.
    void expectVictimIntact() {
        EXPECT_EQ(sandbox.read("victim/tamsel.exe"), "precious");
        EXPECT_EQ(names(root / "victim"), std::vector<std::string>{"tamsel.exe"});
        EXPECT_EQ(names(root / "tmp"), (std::vector<std::string>{"dir", "tamsel.exe"}));
        EXPECT_TRUE(fs::is_symlink(root / "tmp/dir"));
        EXPECT_TRUE(fs::is_symlink(root / "tmp/tamsel.exe"));
    }
    // Lists one level only and does not descend. The names are sorted because directory_iterator
    // returns them in no defined order.
    static std::vector<std::string> names(const fs::path& dir) {
        std::vector<std::string> out;
        for (const fs::directory_entry& e : fs::directory_iterator(dir))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(PlatformFilesPlanted, LinkInPlaceOfTheFile) {
    EXPECT_EQ(rtCreateBelow("D:\\tmp", "tamsel.exe", 0, NEW_FILE), -1);
    // The other case must still find the link. If it did not, a separate TAMSEL.EXE would be
    // created, which the name list of tmp would show.
    EXPECT_EQ(rtCreateBelow("D:\\tmp", "TAMSEL.EXE", 0, NEW_FILE), -1);
    EXPECT_EQ(rtRemoveBelow("D:\\tmp", "tamsel.exe"), -1);
    expectVictimIntact();
}

TEST_F(PlatformFilesPlanted, LinkInPlaceOfADirectory) {
    EXPECT_EQ(rtCreateBelow("D:\\tmp", "dir\\tamsel.exe", 0, NEW_FILE), -1);
    // The victim directory has no new.txt, so this tries to create a file through the link, while
    // the call before aims at one that exists.
    EXPECT_EQ(rtCreateBelow("D:\\tmp", "DIR\\new.txt", 0, NEW_FILE), -1);
    EXPECT_EQ(rtRemoveBelow("D:\\tmp", "dir\\tamsel.exe"), -1);
    expectVictimIntact();
}

TEST_F(PlatformFilesRuntime, RefusesFilesOfAnotherKind) {
    fs::create_directories(root / "tmp/adir");
    ASSERT_EQ(mkfifo((root / "tmp/fifo").c_str(), 0600), 0);
    sandbox.write("tmp/linked", "keep");
    // Both names now share one file. Emptying "second" would empty "linked" as well, so a file
    // with more than one name is refused.
    fs::create_hard_link(root / "tmp/linked", root / "tmp/second");
    EXPECT_EQ(rtCreateBelow("D:\\tmp", "fifo", 0, NEW_FILE), -1); // and does not block
    // An existing directory cannot be opened for writing in place of a file.
    EXPECT_EQ(rtCreateBelow("D:\\tmp", "adir", 0, NEW_FILE), -1);
    EXPECT_EQ(rtCreateBelow("D:\\tmp", "second", 0, NEW_FILE), -1);
    EXPECT_EQ(sandbox.read("tmp/linked"), "keep");
    EXPECT_EQ(rtRemoveBelow("D:\\tmp", "fifo"), -1);
    EXPECT_TRUE(fs::is_fifo(root / "tmp/fifo"));
}

TEST_F(PlatformFilesRuntime, RefusesAFileOfAnotherUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file away";
    const fs::path file = sandbox.write("tmp/theirs", "keep");
    // The test runs as root, whom permission bits would not stop, so the refusal below has to come
    // from the check of the owner.
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    EXPECT_EQ(rtCreateBelow("D:\\tmp", "theirs", 0, NEW_FILE), -1);
    EXPECT_EQ(sandbox.read("tmp/theirs"), "keep");
}

// ---- Fault seam ----------------------------------------------------------------------------

class PlatformFilesFaults : public PlatformFilesRuntime {
  protected:
    // The 16 bytes all differ, so a test can tell from what it reads where the position was.
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns int.
    int openData() {
        sandbox.write("data", "0123456789abcdef");
        const int h = rtOpen("D:\\data", RT_O_RDWR, 0, 0);
        EXPECT_GE(h, 3);
        return h;
    }
};

TEST_F(PlatformFilesFaults, NthReadFailsOnce) {
    const int h = openData();
    char buf[4];
    // The arguments are the kind of call, which call from now on is hit, and what happens to it.
    // Without the fourth argument the fault strikes once, so the third read works again.
    rtInjectFault(RT_FAULT_READ, 2, RT_FAULT_FAIL);
    EXPECT_EQ(rtRead(h, buf, 4), 4);
    EXPECT_EQ(rtRead(h, buf, 4), -1);
    EXPECT_EQ(rtRead(h, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "4567"); // the failed call moved nothing
    // The failed call is counted too.
    EXPECT_EQ(rtFaultCalls(RT_FAULT_READ), 3u);
    rtClose(h);
}

TEST_F(PlatformFilesFaults, PersistentShortReadsAndWrites) {
    const int h = openData();
    char buf[8];
    // A short call moves half of what was asked. With true as the last argument every read is cut
    // from 8 bytes to 4, so the second one starts at offset 4.
    rtInjectFault(RT_FAULT_READ, 1, RT_FAULT_SHORT, true);
    EXPECT_EQ(rtRead(h, buf, 8), 4);
    EXPECT_EQ(rtRead(h, buf, 8), 4);
    EXPECT_EQ(std::string(buf, 4), "4567");
    // This fault strikes once and leaves the read fault in place. The first write stores "ABC" of
    // its six bytes and the second both of its own, which makes the file 16 + 3 + 2 = 21 bytes
    // long.
    rtInjectFault(RT_FAULT_WRITE, 1, RT_FAULT_SHORT);
    // The two short reads left the position at 8, so it is moved to the end of the data before
    // writing.
    ASSERT_EQ(rtSeek(h, 16), 16);
    EXPECT_EQ(rtWrite(h, "ABCDEF", 6), 3);
    EXPECT_EQ(rtWrite(h, "GH", 2), 2);
    EXPECT_EQ(sandbox.read("data"), "0123456789abcdefABCGH");
    rtClose(h);
}

TEST_F(PlatformFilesFaults, SeekFailsFromTheNthCallOnAndClearEndsIt) {
    const int h = openData();
    rtInjectFault(RT_FAULT_SEEK, 2, RT_FAULT_FAIL, true);
    EXPECT_EQ(rtSeek(h, 1), 1);
    EXPECT_EQ(rtSeek(h, 2), -1);
    EXPECT_EQ(rtSeek(h, 3), -1);
    // The failed seeks left the position at 1. rtTell neither fails under the seek fault nor adds
    // to the seek count, which is 3 for the three rtSeek calls.
    EXPECT_EQ(rtTell(h), 1);
    EXPECT_EQ(rtFaultCalls(RT_FAULT_SEEK), 3u);
    rtClearFaults();
    // Clearing ends the fault and also sets the count back to zero.
    EXPECT_EQ(rtFaultCalls(RT_FAULT_SEEK), 0u);
    EXPECT_EQ(rtSeek(h, 3), 3);
    EXPECT_EQ(rtFaultCalls(RT_FAULT_SEEK), 1u);
    rtClose(h);
}

TEST_F(PlatformFilesFaults, CountingStartsAtTheInjection) {
    const int h = openData();
    char buf[2];
    EXPECT_EQ(rtRead(h, buf, 2), 2);
    EXPECT_EQ(rtRead(h, buf, 2), 2);
    // The 1 means the next read, although two have already been made. The total from rtFaultCalls
    // is separate from that and does include the earlier reads, hence 3.
    rtInjectFault(RT_FAULT_READ, 1, RT_FAULT_FAIL);
    EXPECT_EQ(rtRead(h, buf, 2), -1);
    EXPECT_EQ(rtFaultCalls(RT_FAULT_READ), 3u);
    rtClose(h);
}

} // namespace
