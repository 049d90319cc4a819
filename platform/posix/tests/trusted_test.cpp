// Opening candidate archives under the trust rule: what kind of file, whose, with which mode,
// in what directory and below which. Another user's files belong to uid 65534; a group shared
// with others is gid 65530, which no account has (the tests that need them run as root, whose
// own group 0 is root's alone).
#include "platform/hostops.h"
#include "platform/os2.h"
#include "platform/rtfile.h"
#include "platform/trusted.h"
#include "tests/platform/files/fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/support/fdcount.h"

namespace {

namespace fs = std::filesystem;
using platformtest::DriveSandboxTest;

constexpr uid_t NOBODY = 65534;
constexpr uid_t STRANGER = 65533;
constexpr gid_t SHARED_GROUP = 65530;

// Adds entries (in setfacl's syntax) to the ACL of path.
bool setAcl(const fs::path& path, const std::string& entries) {
    const std::string command = "setfacl -m '" + entries + "' '" + path.string() + "'";
    return std::system(command.c_str()) == 0;
}

class PlatformTrusted : public DriveSandboxTest {
  protected:
    void SetUp() override {
        DriveSandboxTest::SetUp();
        ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
        fs::create_directories(root / "dir");
        ASSERT_EQ(::chmod((root / "dir").c_str(), 0755), 0);
        sandbox.write("dir/own.tsa", "archive bytes");
    }
    // The bytes read through a trusted open, or "<refused>".
    std::string readTrusted(const std::string& path) {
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
    setDrive('D', root / "dir");
    EXPECT_EQ(readTrusted("dir/own.tsa"), "archive bytes");
    EXPECT_EQ(readTrusted("D:\\OWN.TSA"), "archive bytes");
}

// What may change the file: its own mode and group, its directory's and the one above that.
struct RuleCase {
    const char* name;
    mode_t fileMode;
    bool fileGroupShared;
    mode_t dirMode;
    bool dirGroupShared;
    mode_t aboveMode; // the sandbox, which holds dir
    bool trusted;
};
void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.name;
}

class PlatformTrustedRule : public PlatformTrusted,
                            public ::testing::WithParamInterface<RuleCase> {};

TEST_P(PlatformTrustedRule, NobodyElseMayBeAbleToChangeTheFileOrAnyDirectoryAbove) {
    const RuleCase& c = GetParam();
    requireRoot();
    const fs::path dir = root / "dir", file = dir / "own.tsa";
    ASSERT_EQ(::chown(file.c_str(), 0, c.fileGroupShared ? SHARED_GROUP : 0), 0);
    ASSERT_EQ(::chown(dir.c_str(), 0, c.dirGroupShared ? SHARED_GROUP : 0), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.dirMode), 0);
    ASSERT_EQ(::chmod(root.c_str(), c.aboveMode), 0);
    EXPECT_EQ(readTrusted("dir/own.tsa"), c.trusted ? "archive bytes" : "<refused>");
    ::chmod(root.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PlatformTrustedRule,
    ::testing::Values(
        RuleCase{"Private", 0600, false, 0700, false, 0755, true},
        RuleCase{"Readable", 0644, false, 0755, false, 0755, true},
        RuleCase{"GroupWritableForTheUsersOwnGroup", 0664, false, 0775, false, 0775, true},
        RuleCase{"FileWritableByAll", 0666, false, 0755, false, 0755, false},
        RuleCase{"FileWritableByASharedGroup", 0664, true, 0755, false, 0755, false},
        RuleCase{"FileOfASharedTeamDirectory", 0664, false, 02775, true, 0755, false},
        RuleCase{"DirectoryWritableByASharedGroup", 0644, false, 0775, true, 0755, false},
        RuleCase{"WorldWritableDirectory", 0644, false, 0777, false, 0755, false},
        RuleCase{"WorldWritableStickyDirectory", 0644, false, 01777, false, 0755, true},
        RuleCase{"StickyDirectoryOfASharedGroup", 0644, false, 01770, true, 0755, true},
        RuleCase{"OthersWriteOnly", 0644, false, 0703, false, 0755, false},
        RuleCase{"AWorldWritableDirectoryAbove", 0644, false, 0755, false, 0777, false},
        RuleCase{"AStickyDirectoryAbove", 0644, false, 0755, false, 01777, true}),
    [](const auto& info) { return std::string(info.param.name); });

// An ACL counts for what it lets others write: a mode that looks private may hide it.
struct AclCase {
    const char* name;
    const char* on;      // "file", "dir" or "above" (the directory that holds dir)
    const char* entries; // setfacl -m
    bool trusted;
    mode_t dirMode = 0755;
};
void PrintTo(const AclCase& c, std::ostream* os) {
    *os << c.name;
}

class PlatformTrustedAcl : public PlatformTrusted, public ::testing::WithParamInterface<AclCase> {};

TEST_P(PlatformTrustedAcl, NoEntryMayLetAnotherUserWrite) {
    const AclCase& c = GetParam();
    requireRoot();
    const fs::path dir = root / "dir", file = dir / "own.tsa";
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.dirMode), 0);
    const std::string on = c.on;
    ASSERT_TRUE(setAcl(on == "file" ? file : on == "dir" ? dir : root, c.entries));
    EXPECT_EQ(readTrusted("dir/own.tsa"), c.trusted ? "archive bytes" : "<refused>");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, PlatformTrustedAcl,
    ::testing::Values(AclCase{"NamedUserWritesTheFile", "file", "u:65533:rw", false},
                      AclCase{"NamedUserReadsTheFile", "file", "u:65533:r", true},
                      AclCase{"TheMaskTakesTheWriteAway", "file", "u:65533:rw,m::r", true},
                      AclCase{"SharedGroupWritesTheFile", "file", "g:65530:rw", false},
                      AclCase{"TheUsersOwnGroupWritesTheFile", "file", "g:0:rw", true},
                      AclCase{"NamedUserWritesTheDirectory", "dir", "u:65533:rwx", false},
                      AclCase{"NamedUserReadsTheDirectory", "dir", "u:65533:rx", true},
                      AclCase{"DefaultEntryForWhatIsMadeThere", "dir", "d:u:65533:rwx", false},
                      AclCase{"DefaultEntryThatOnlyReads", "dir", "d:u:65533:rx", true},
                      AclCase{"NamedUserWritesAStickyDirectory", "dir", "u:65533:rwx", true, 01777},
                      AclCase{"NamedUserWritesTheDirectoryAbove", "above", "u:65533:rwx", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A walk from a relative or descriptor path checks the directories above its start; none of the
// descriptors it opens on the way stays open.
TEST_F(PlatformTrusted, AWalkFromARelativeOrDescriptorPathLeavesNoDescriptorOpen) {
    const int dir = ::open((root / "dir").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    const std::string throughFd = "/proc/self/fd/" + std::to_string(dir) + "/own.tsa";
    const int before = openDescriptors();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(readTrusted("dir/own.tsa"), "archive bytes");
        EXPECT_EQ(readTrusted(throughFd), "archive bytes");
    }
    EXPECT_EQ(openDescriptors(), before);
    ::close(dir);
}

// Links on one path count together: 40 are followed, as the kernel follows them; one more is
// taken for a loop.
TEST_F(PlatformTrusted, FortyLinksOnAPathAreFollowedAndOneMoreIsALoop) {
    fs::path target = "own.tsa";
    for (int i = 1; i <= 41; ++i) {
        const std::string name = "l" + std::to_string(i);
        fs::create_symlink(target, root / "dir" / name);
        target = name;
    }
    EXPECT_EQ(readTrusted("dir/l40"), "archive bytes");
    EXPECT_EQ(readTrusted("dir/l41"), "<refused>");
}

// A link counts by where it leads, and must itself be the user's or root's.
TEST_F(PlatformTrusted, ALinkIsFollowedWhenItAndWhereItLeadsPassTheRule) {
    requireRoot();
    fs::create_directories(root / "open");
    ASSERT_EQ(::chmod((root / "open").c_str(), 0777), 0);
    sandbox.write("open/planted.tsa", "planted bytes");
    fs::create_symlink("own.tsa", root / "dir" / "link.tsa");
    fs::create_symlink("../open/planted.tsa", root / "dir" / "intoopen.tsa");
    fs::create_symlink("own.tsa", root / "dir" / "theirs.tsa");
    ASSERT_EQ(::lchown((root / "dir" / "theirs.tsa").c_str(), NOBODY, NOBODY), 0);
    fs::create_symlink(root / "dir", root / "dirlink");
    EXPECT_EQ(readTrusted("dir/link.tsa"), "archive bytes");
    EXPECT_EQ(readTrusted("dirlink/own.tsa"), "archive bytes");
    EXPECT_EQ(readTrusted("dir/intoopen.tsa"), "<refused>");
    EXPECT_EQ(readTrusted("dir/theirs.tsa"), "<refused>");
}

TEST_F(PlatformTrusted, RefusesWhatIsNoRegularFile) {
    fs::create_symlink("missing", root / "dir" / "link.tsa");
    fs::create_directory(root / "dir" / "sub.tsa");
    ASSERT_EQ(::mkfifo((root / "dir" / "fifo.tsa").c_str(), 0644), 0);
    EXPECT_EQ(readTrusted("dir/link.tsa"), "<refused>");
    EXPECT_EQ(readTrusted("dir/sub.tsa"), "<refused>");
    EXPECT_EQ(readTrusted("dir/fifo.tsa"), "<refused>");
    EXPECT_EQ(readTrusted("/dev/zero"), "<refused>");
    EXPECT_EQ(readTrusted("dir/missing.tsa"), "<refused>");
    EXPECT_EQ(readTrusted("dir/"), "<refused>");
    // A directory reached at the end of the path, by name or through a link, is no file either.
    fs::create_symlink("/", root / "dir" / "root.tsa");
    fs::create_symlink(".", root / "dir" / "here.tsa");
    EXPECT_EQ(readTrusted("dir/.."), "<refused>");
    EXPECT_EQ(readTrusted("dir/root.tsa"), "<refused>");
    EXPECT_EQ(readTrusted("dir/here.tsa"), "<refused>");
}

TEST_F(PlatformTrusted, AFifoWithAWriterHeldOpenIsRefusedWithoutBlocking) {
    const fs::path fifo = root / "dir" / "fifo.tsa";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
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
    EXPECT_EQ(readTrusted("dir/own.tsa"), "archive bytes");
}

// --- writers shut out while a candidate is read ----------------------------------------------

// The candidate of an unprivileged user, opened by that user in a child process while the test
// (root) plays the other process that writes.
class PlatformTrustedHold : public PlatformTrusted {
  protected:
    void SetUp() override {
        PlatformTrusted::SetUp();
        requireRoot();
        ASSERT_EQ(::chown((root / "dir").c_str(), NOBODY, NOBODY), 0);
        ASSERT_EQ(::chown((root / "dir" / "own.tsa").c_str(), NOBODY, NOBODY), 0);
    }
    // Starts step as NOBODY in a child process.
    pid_t startAsNobody(const std::function<int()>& step) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
                ::setresuid(NOBODY, NOBODY, NOBODY) != 0) {
                ::_exit(99);
            }
            ::_exit(step());
        }
        return pid;
    }
    // The child's exit status, or -1 when it did not exit by itself.
    static int exitOf(pid_t pid) {
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)
                   ? WEXITSTATUS(status)
                   : -1;
    }
    int asNobody(const std::function<int()>& step) { return exitOf(startAsNobody(step)); }
};

// The refusal is described as the writer's, and only until the next open.
TEST_F(PlatformTrustedHold, ACandidateHeldOpenForWritingIsRefused) {
    const int writer = ::open((root / "dir" / "own.tsa").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const auto cause = [] {
        char text[200] = "unset";
        return HostDescribeUnheldFile(text, sizeof text) == NO_ERROR ? std::string(text)
                                                                     : std::string("failed");
    };
    EXPECT_EQ(asNobody([&] {
                  if (rtOpenTrusted("dir/own.tsa") >= 0) {
                      return 1;
                  }
                  if (cause() != "Another process holds it open for writing, so it could change "
                                 "while it is read.") {
                      return 2;
                  }
                  return rtOpenTrusted("dir/none.tsa") < 0 && cause().empty() ? 0 : 3;
              }),
              0);
    ::close(writer);
    EXPECT_EQ(
        asNobody([&] { return rtOpenTrusted("dir/own.tsa") >= 3 && cause().empty() ? 0 : 1; }), 0);
}

TEST_F(PlatformTrustedHold, AWriterThatComesWhileItIsReadFailsTheReads) {
    int go[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t reader = startAsNobody([&] {
        const int h = rtOpenTrusted("dir/own.tsa");
        char buf[8];
        if (h < 3 || rtRead(h, buf, 4) != 4 || ::write(done[1], "r", 1) != 1 ||
            ::read(go[0], buf, 1) != 1) {
            return 1;
        }
        return rtRead(h, buf, 4) < 0 && rtClose(h) == 0 ? 0 : 2;
    });
    // The child's ends only: a child that fails early ends the read below.
    ::close(done[1]);
    ::close(go[0]);
    char c = 0;
    if (::read(done[0], &c, 1) != 1) {
        ::close(done[0]);
        ::close(go[1]);
        FAIL() << "the reader failed before a writer came: " << exitOf(reader);
    }
    // The writer's open waits for the lease to break (O_NONBLOCK: it returns at once).
    const int fd = ::open((root / "dir" / "own.tsa").c_str(), O_WRONLY | O_NONBLOCK);
    const int err = errno;
    EXPECT_EQ(::write(go[1], "w", 1), 1);
    EXPECT_EQ(exitOf(reader), 0) << "1: no hold; 2: read on after a writer came; -1: killed";
    EXPECT_LT(fd, 0);
    EXPECT_EQ(err, EWOULDBLOCK);
    for (int p : {go[1], done[0], fd}) {
        ::close(p);
    }
}

// DosOpen's deny-write on a read-only open takes the same hold; deny-none takes none.
TEST_F(PlatformTrustedHold, ADenyWriteOpenIsRefusedWhileAWriterHoldsTheFile) {
    const int writer = ::open((root / "dir" / "own.tsa").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const auto openWith = [](ULONG share) {
        return [share] {
            HFILE f = 0;
            ULONG action = 0;
            const APIRET rc = DosOpen("dir/own.tsa", &f, &action, 0, FILE_NORMAL,
                                      OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                                      OPEN_ACCESS_READONLY | share, nullptr);
            if (rc == NO_ERROR) {
                DosClose(f);
            }
            return static_cast<int>(rc);
        };
    };
    EXPECT_EQ(asNobody(openWith(OPEN_SHARE_DENYWRITE)), static_cast<int>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(asNobody(openWith(OPEN_SHARE_DENYNONE)), static_cast<int>(NO_ERROR));
    ::close(writer);
    EXPECT_EQ(asNobody(openWith(OPEN_SHARE_DENYWRITE)), static_cast<int>(NO_ERROR));
}

TEST_F(PlatformTrustedHold, AFileThatOnlyRootCanWriteNeedsNoHold) {
    ASSERT_EQ(::chown((root / "dir" / "own.tsa").c_str(), 0, 0), 0);
    const int writer = ::open((root / "dir" / "own.tsa").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(asNobody([] {
                  const int h = rtOpenTrusted("dir/own.tsa");
                  char buf[8];
                  return h >= 3 && rtRead(h, buf, 4) == 4 ? 0 : 1;
              }),
              0);
    ::close(writer);
}

// The running file is read whoever owns it and wherever it lies: its code already runs as the
// user.
TEST_F(PlatformTrusted, TheOwnExecutableIsTheRunningFileWhateverTheName) {
    const int h = rtOpenOwnExecutable("no\\such\\file.exe");
    ASSERT_GE(h, 3);
    char head[4] = {};
    EXPECT_EQ(rtRead(h, head, 4), 4);
    EXPECT_EQ(std::string(head, 4), "\x7f"
                                    "ELF");
    struct stat opened, running;
    ASSERT_EQ(::fstat(h, &opened), 0);
    ASSERT_EQ(::stat("/proc/self/exe", &running), 0);
    EXPECT_EQ(opened.st_ino, running.st_ino);
    EXPECT_EQ(rtClose(h), 0);
}

} // namespace
