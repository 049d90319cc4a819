// Opening candidate archives under the trust rule: what kind of file, whose, and in what
// directory. Another user's files belong to uid 65534 (the tests that need one run as root).
#include "platform/rtfile.h"
#include "platform/trusted.h"
#include "tests/platform/files/fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

namespace fs = std::filesystem;
using platformtest::DriveSandboxTest;

// Any uid other than that of the running user and root would do for the file that must be refused.
constexpr uid_t NOBODY = 65534;

class PlatformTrusted : public DriveSandboxTest {
  protected:
    // The modes are set explicitly because those of newly made directories depend on the umask,
    // and the trust decision rests on them.
    void SetUp() override {
        DriveSandboxTest::SetUp();
        ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
        fs::create_directories(root / "dir");
        ASSERT_EQ(::chmod((root / "dir").c_str(), 0755), 0);
        sandbox.write("dir/own.tsa", "archive bytes");
    }
    // The bytes read through a trusted open, or "<refused>".
    std::string readTrusted(const std::string& path) {
        // The results are kept apart: a refused open gives "<refused>" and a read that fails after
        // a good open gives "<read failed>". A refusal test therefore cannot pass on a mere read
        // error.
        const int h = rtOpenTrusted(path.c_str());
        if (h < 0)
            return "<refused>";
        EXPECT_GE(h, 3);
        char buf[64] = {};
        const int n = rtRead(h, buf, sizeof buf - 1);
        EXPECT_EQ(rtClose(h), 0);
        return n < 0 ? "<read failed>" : std::string(buf, static_cast<std::size_t>(n));
    }
    void requireRoot() {
        if (::geteuid() != 0)
            GTEST_SKIP() << "files of another user can only be made as root";
    }
};

TEST_F(PlatformTrusted, OpensTheUsersOwnFileThroughTheMapping) {
    // D: stands for the subdirectory itself, so D:\OWN.TSA names the same file as dir/own.tsa,
    // here in another case.
    setDrive('D', root / "dir");
    EXPECT_EQ(readTrusted("dir/own.tsa"), "archive bytes");
    EXPECT_EQ(readTrusted("D:\\OWN.TSA"), "archive bytes");
}

// The mode given to the directory and whether a file of the user in it may then be opened.
struct DirCase {
    const char* name;
    mode_t mode;
    bool trusted;
};
void PrintTo(const DirCase& c, std::ostream* os) {
    *os << c.name;
}

class PlatformTrustedDirectory : public PlatformTrusted,
                                 public ::testing::WithParamInterface<DirCase> {};

// Only the directory changes between the cases; the file and its owner stay the same.
TEST_P(PlatformTrustedDirectory, OthersMayNotWriteThereUnlessItIsSticky) {
    ASSERT_EQ(::chmod((root / "dir").c_str(), GetParam().mode), 0);
    EXPECT_EQ(readTrusted("dir/own.tsa"), GetParam().trusted ? "archive bytes" : "<refused>");
}

// The write bit for others (02) decides, unless the sticky bit (01000) is set, which keeps others
// from replacing files they do not own. 0775 has no write bit for others and passes; 0703 has it,
// even without read permission, and is refused.
INSTANTIATE_TEST_SUITE_P(Modes, PlatformTrustedDirectory,
                         ::testing::Values(DirCase{"Private", 0700, true},
                                           DirCase{"Readable", 0755, true},
                                           DirCase{"GroupWritable", 0775, true},
                                           DirCase{"WorldWritable", 0777, false},
                                           DirCase{"WorldWritableSticky", 01777, true},
                                           DirCase{"OthersWriteOnly", 0703, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformTrusted, RefusesWhatIsNoRegularFile) {
    // The target opens when it is named directly, so the refusal is due to the link.
    fs::create_symlink("own.tsa", root / "dir" / "link.tsa");
    fs::create_directory(root / "dir" / "sub.tsa");
    ASSERT_EQ(::mkfifo((root / "dir" / "fifo.tsa").c_str(), 0644), 0);
    EXPECT_EQ(readTrusted("dir/link.tsa"), "<refused>");
    EXPECT_EQ(readTrusted("dir/sub.tsa"), "<refused>");
    EXPECT_EQ(readTrusted("dir/fifo.tsa"), "<refused>");
    // A device is refused even by absolute path. Reading it would never reach an end.
    EXPECT_EQ(readTrusted("/dev/zero"), "<refused>");
    EXPECT_EQ(readTrusted("dir/missing.tsa"), "<refused>");
    EXPECT_EQ(readTrusted("dir/"), "<refused>");
}

TEST_F(PlatformTrusted, AFifoWithAWriterHeldOpenIsRefusedWithoutBlocking) {
    const fs::path fifo = root / "dir" / "fifo.tsa";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // The reader has to come first: a non-blocking open for writing fails with ENXIO while a FIFO
    // has no reader.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    // Were the open to succeed, the read below would block for good; a refusal returns.
    EXPECT_EQ(readTrusted("dir/fifo.tsa"), "<refused>");
    ::close(writer);
    ::close(reader);
}

TEST_F(PlatformTrusted, RefusesAnotherUsersFileAndAcceptsRoots) {
    requireRoot();
    sandbox.write("dir/theirs.tsa", "their bytes");
    ASSERT_EQ(::chown((root / "dir" / "theirs.tsa").c_str(), NOBODY, NOBODY), 0);
    EXPECT_EQ(readTrusted("dir/theirs.tsa"), "<refused>");
    // Another user's file stays refused in a sticky directory too.
    ASSERT_EQ(::chmod((root / "dir").c_str(), 01777), 0);
    EXPECT_EQ(readTrusted("dir/theirs.tsa"), "<refused>");
    // The user's own file opens in the same sticky directory, so the refusal above follows from
    // the file's owner and not from the directory.
    EXPECT_EQ(readTrusted("dir/own.tsa"), "archive bytes");
}

TEST_F(PlatformTrusted, TheOwnExecutableIsTheRunningFileWhateverTheName) {
    // No file has this name, so a handle can come only from the running program itself.
    const int h = rtOpenOwnExecutable("no\\such\\file.exe");
    ASSERT_GE(h, 3);
    char head[4] = {};
    EXPECT_EQ(rtRead(h, head, 4), 4);
    // The literal is split because a \x escape takes every hex digit that follows, and the "E"
    // would become part of it.
    EXPECT_EQ(std::string(head, 4), "\x7f"
                                    "ELF");
    struct stat opened, running;
    ASSERT_EQ(::fstat(h, &opened), 0);
    ASSERT_EQ(::stat("/proc/self/exe", &running), 0);
    // Equal inode numbers tie the handle to the file behind /proc/self/exe.
    EXPECT_EQ(opened.st_ino, running.st_ino);
    EXPECT_EQ(rtClose(h), 0);
}

} // namespace
