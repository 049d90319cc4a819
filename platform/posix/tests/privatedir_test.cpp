// Private directories and the removal of directory trees: never through a symbolic link, never
// another user's entry, never a directory whose process still holds it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/hostops.h"
#include "platform/posix/privatedir.h"
#include "platform/rtfile.h"
#include "platform/testing.h"
#include "tests/platform/files/fixture.h"

namespace {

namespace fs = std::filesystem;
using platformtest::DriveSandboxTest;

constexpr uid_t NOBODY = 65534;

class PlatformPrivateDir : public DriveSandboxTest {
  protected:
    // Outside the tree: a directory with a file that a removal must never reach.
    void SetUp() override {
        DriveSandboxTest::SetUp();
        sandbox.write("outside/precious.txt", "keep");
        fs::create_directories(root / "outside" / "sub");
    }
    void expectOutsideUntouched() {
        EXPECT_EQ(sandbox.read("outside/precious.txt"), "keep");
        EXPECT_TRUE(fs::is_directory(root / "outside" / "sub"));
    }
    // A tree of files and directories at several depths, with read-only members.
    void plantTree(const fs::path& top) {
        fs::create_directories(top / "a" / "b" / "c");
        sandbox.write(fs::relative(top / "a" / "b" / "c" / "deep.txt", root).string(), "x");
        sandbox.write(fs::relative(top / "file.txt", root).string(), "x");
        sandbox.write(fs::relative(top / "a" / "ro.txt", root).string(), "x");
        fs::permissions(top / "a" / "ro.txt", fs::perms::owner_read);
    }
};

// The links of a shared temporary directory: to a directory outside, in place of a
// subdirectory, to a file outside, and one that dangles.
TEST_F(PlatformPrivateDir, RemovingItNeverFollowsALink) {
    const fs::path top = root / "TSL00000001";
    HPRIVDIR held = 0;
    ASSERT_EQ(HostCreatePrivateDir(top.c_str(), &held), NO_ERROR);
    plantTree(top);
    fs::create_directory_symlink(root / "outside", top / "to-outside");
    fs::create_directory_symlink(root / "outside" / "sub", top / "a" / "in-place-of-dir");
    fs::create_symlink(root / "outside" / "precious.txt", top / "a" / "b" / "to-file");
    fs::create_symlink(root / "vanished", top / "dangling");

    EXPECT_EQ(HostRemovePrivateDir(held), NO_ERROR);

    EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
    expectOutsideUntouched();
}

// A subdirectory swapped for a link between the look and the open is removed as the link.
TEST_F(PlatformPrivateDir, ADirectorySwappedForALinkIsRemovedAsTheLink) {
    const fs::path top = root / "tree";
    fs::create_directories(top);
    fs::create_directory_symlink(root / "outside", top / "swapped");
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(os2posix::removeTreeAt(fd, "swapped"), 0);
    EXPECT_EQ(os2posix::emptyDirectoryAt(fd), 0);
    ::close(fd);
    EXPECT_TRUE(fs::is_empty(top));
    expectOutsideUntouched();
}

TEST_F(PlatformPrivateDir, IsTheOwnersAloneAndGoesWithEverythingInIt) {
    const fs::path dir = root / "TSL0000ABCD";
    HPRIVDIR held = 0;
    ASSERT_EQ(HostCreatePrivateDir(dir.c_str(), &held), NO_ERROR);
    struct stat st;
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    plantTree(dir);
    fs::create_directory_symlink(root / "outside", dir / "a" / "link");

    EXPECT_EQ(HostRemovePrivateDir(held), NO_ERROR);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
    expectOutsideUntouched();
    EXPECT_EQ(HostRemovePrivateDir(held), ERROR_INVALID_HANDLE); // released
}

// A directory of many subdirectories has them removed side by side; below them, links still
// lead nowhere, however the work is shared out, and every entry goes.
TEST_F(PlatformPrivateDir, ManySubdirectoriesGoSideBySideAndNoLinkIsFollowed) {
    const fs::path dir = root / "TSL00000042";
    HPRIVDIR held = 0;
    ASSERT_EQ(HostCreatePrivateDir(dir.c_str(), &held), NO_ERROR);
    for (int i = 0; i < 40; ++i) {
        const fs::path sub = dir / "files" / ("d" + std::to_string(i));
        plantTree(sub);
        // One of them holds as many subdirectories again, emptied on its own thread.
        for (int j = 0; i == 7 && j < 12; ++j)
            plantTree(sub / ("inner" + std::to_string(j)));
        if (i % 5 == 0)
            fs::create_directory_symlink(root / "outside", sub / "to-outside");
        if (i % 5 == 1)
            fs::create_symlink(root / "outside" / "precious.txt", sub / "a" / "to-file");
    }
    EXPECT_EQ(HostRemovePrivateDir(held), NO_ERROR);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
    expectOutsideUntouched();
}

// A subdirectory that cannot be removed (here: deeper than any archive name reaches) fails the
// removal, whichever thread met it, and all the others still go.
TEST_F(PlatformPrivateDir, ASubdirectoryThatStaysFailsTheRemovalAndTheOthersGo) {
    const fs::path top = root / "tree";
    for (int i = 0; i < 8; ++i)
        plantTree(top / ("d" + std::to_string(i)));
    fs::path deep = top / "d5" / "deep";
    for (int depth = 0; depth < 205; ++depth)
        deep /= "x";
    fs::create_directories(deep);
    const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(os2posix::emptyDirectoryAt(fd), ENAMETOOLONG);
    ::close(fd);
    std::vector<std::string> left;
    for (const fs::directory_entry& e : fs::directory_iterator(top))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"d5"});
    EXPECT_FALSE(fs::exists(top / "d5" / "a"));
}

TEST_F(PlatformPrivateDir, ATakenNameOrAMissingParentIsRefused) {
    HPRIVDIR held = 0;
    fs::create_directory(root / "taken");
    fs::create_directory_symlink(root / "outside", root / "link");
    EXPECT_EQ(HostCreatePrivateDir((root / "taken").c_str(), &held), ERROR_ACCESS_DENIED);
    EXPECT_EQ(HostCreatePrivateDir((root / "link").c_str(), &held), ERROR_ACCESS_DENIED);
    EXPECT_EQ(HostCreatePrivateDir((root / "no" / "dir").c_str(), &held), ERROR_PATH_NOT_FOUND);
    expectOutsideUntouched();
}

// Held by the test itself, through another open of the directory: the lock is what counts.
TEST_F(PlatformPrivateDir, StaleDirectoriesGoAndEverythingElseStays) {
    const fs::path parent = root / "tmp";
    // Stale: a 0700 directory of ours with the private name that nobody holds.
    for (const char* name : {"TSL00000001", "TSLDEADBEEF"}) {
        fs::create_directories(parent / name / "sub");
        ::chmod((parent / name).c_str(), 0700);
        sandbox.write(fs::relative(parent / name / "sub" / "f", root).string(), "x");
    }
    fs::create_directory_symlink(root / "outside", parent / "TSL00000001" / "link");
    // Not ours to touch: other names, a link and a file with the private name, one being made
    // (still 0500), and one that a live process holds.
    for (const char* name : {"TSL0000000", "TSL000000001", "tsl00000001", "TSL0000000g", "OTHER"}) {
        fs::create_directories(parent / name);
        ::chmod((parent / name).c_str(), 0700);
    }
    fs::create_directory_symlink(root / "outside", parent / "TSL00000002");
    sandbox.write("tmp/TSL00000003", "a file");
    fs::create_directory(parent / "TSL00000004");
    ::chmod((parent / "TSL00000004").c_str(), 0500);
    HPRIVDIR held = 0;
    ASSERT_EQ(HostCreatePrivateDir((parent / "TSL00000005").c_str(), &held), NO_ERROR);

    ULONG removed = 99;
    EXPECT_EQ(HostRemoveStaleDirs(parent.c_str(), "TSL", &removed), NO_ERROR);

    EXPECT_EQ(removed, 2u);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(parent)) {
        left.push_back(e.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"OTHER", "TSL0000000", "TSL000000001", "TSL00000002",
                                              "TSL00000003", "TSL00000004", "TSL00000005",
                                              "TSL0000000g", "tsl00000001"}));
    expectOutsideUntouched();
    EXPECT_EQ(HostRemovePrivateDir(held), NO_ERROR);
    ::chmod((parent / "TSL00000004").c_str(), 0700);
}

TEST_F(PlatformPrivateDir, AnotherUsersDirectoryIsNeverTouched) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a directory of another user";
    }
    const fs::path theirs = root / "tmp" / "TSL00000007";
    fs::create_directories(theirs);
    sandbox.write("tmp/TSL00000007/their.txt", "theirs");
    ::chmod(theirs.c_str(), 0700);
    ASSERT_EQ(::chown(theirs.c_str(), NOBODY, NOBODY), 0);
    ULONG removed = 99;
    EXPECT_EQ(HostRemoveStaleDirs((root / "tmp").c_str(), "TSL", &removed), NO_ERROR);
    EXPECT_EQ(removed, 0u);
    EXPECT_EQ(sandbox.read("tmp/TSL00000007/their.txt"), "theirs");
}

// --- the held directory stays the one that was made -------------------------------------------

struct Tampering {
    const char* name;
    void (*apply)(const fs::path& dir, const fs::path& away);
    bool lookAlike; // a directory with a file of its own is put under the name
};
void PrintTo(const Tampering& t, std::ostream* os) {
    *os << t.name;
}

class PlatformPrivateDirCheck : public PlatformPrivateDir,
                                public ::testing::WithParamInterface<Tampering> {};

// Whoever can rename entries of the parent swaps the directory, or the mode is changed: the
// path no longer leads to a directory of the user's alone.
TEST_P(PlatformPrivateDirCheck, FailsOnceThePathNoLongerLeadsToItAsMade) {
    const fs::path dir = root / "TSL00000010";
    const fs::path away = root / "moved";
    HPRIVDIR held = 0;
    ASSERT_EQ(HostCreatePrivateDir(dir.c_str(), &held), NO_ERROR);
    sandbox.write("TSL00000010/ours.txt", "ours");
    EXPECT_EQ(HostCheckPrivateDir(held), NO_ERROR);

    GetParam().apply(dir, away);
    if (GetParam().lookAlike) {
        fs::create_directory(dir);
        ::chmod(dir.c_str(), 0700);
        sandbox.write("TSL00000010/theirs.txt", "theirs");
    }

    EXPECT_EQ(HostCheckPrivateDir(held), ERROR_ACCESS_DENIED);
    // The removal empties the held directory through its descriptor, wherever it is now, and
    // leaves what stands under its name alone.
    HostRemovePrivateDir(held);
    if (GetParam().lookAlike) {
        EXPECT_EQ(sandbox.read("TSL00000010/theirs.txt"), "theirs");
        EXPECT_TRUE(fs::is_empty(away));
    }
    EXPECT_FALSE(fs::exists(away / "ours.txt"));
    EXPECT_FALSE(fs::exists(dir / "ours.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PlatformPrivateDirCheck,
    ::testing::Values(
        Tampering{"SwappedForALookAlike",
                  [](const fs::path& dir, const fs::path& away) { fs::rename(dir, away); }, true},
        Tampering{"SwappedForALinkToItself",
                  [](const fs::path& dir, const fs::path& away) {
                      fs::rename(dir, away);
                      fs::create_directory_symlink(away, dir);
                  },
                  false},
        Tampering{"MovedAway",
                  [](const fs::path& dir, const fs::path& away) { fs::rename(dir, away); }, false},
        Tampering{"OpenedToOthers",
                  [](const fs::path& dir, const fs::path&) { ::chmod(dir.c_str(), 0755); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformPrivateDir, CheckingAHandleThatIsNotHeldFails) {
    HPRIVDIR held = 0;
    ASSERT_EQ(HostCreatePrivateDir((root / "TSL00000011").c_str(), &held), NO_ERROR);
    ASSERT_EQ(HostRemovePrivateDir(held), NO_ERROR);
    EXPECT_EQ(HostCheckPrivateDir(held), ERROR_INVALID_HANDLE);
    EXPECT_EQ(HostCheckPrivateDir(0), ERROR_INVALID_HANDLE);
}

// A test that leaves a directory held must not keep its lock for the next test: the reset lets
// go of it, and the directory is then stale like one of a killed stub.
TEST_F(PlatformPrivateDir, TheResetLetsGoOfHeldDirectories) {
    const fs::path parent = root / "tmp";
    fs::create_directories(parent);
    HPRIVDIR held = 0;
    ASSERT_EQ(HostCreatePrivateDir((parent / "TSL00000013").c_str(), &held), NO_ERROR);
    HostResetState();
    EXPECT_EQ(HostCheckPrivateDir(held), ERROR_INVALID_HANDLE);
    ULONG removed = 0;
    EXPECT_EQ(HostRemoveStaleDirs(parent.c_str(), "TSL", &removed), NO_ERROR);
    EXPECT_EQ(removed, 1u);
    EXPECT_FALSE(fs::exists(parent / "TSL00000013"));
}

// Every path into the held directory, here through a drive, leads through its descriptor: a
// neighbour who moves it away and puts a look-alike under its name changes nothing that is
// read through the path, and the check tells that it was moved.
TEST_F(PlatformPrivateDir, PathsIntoItLeadThroughItsDescriptor) {
    setDrive('D', root / "d");
    HPRIVDIR held = 0;
    ASSERT_EQ(HostCreatePrivateDir("D:\\TSL00000012", &held), NO_ERROR);
    sandbox.write("d/TSL00000012/ours.txt", "ours");
    fs::rename(root / "d" / "TSL00000012", root / "d" / "moved");
    fs::create_directory(root / "d" / "TSL00000012");
    sandbox.write("d/TSL00000012/ours.txt", "theirs");

    const int h = rtOpen("D:\\TSL00000012\\OURS.TXT", RT_O_RDONLY, 0, 0);
    ASSERT_GE(h, 0);
    char text[8] = {};
    EXPECT_EQ(rtRead(h, text, sizeof text - 1), 4);
    EXPECT_EQ(std::string(text), "ours");
    rtClose(h);
    EXPECT_EQ(HostCheckPrivateDir(held), ERROR_ACCESS_DENIED);
    // The removal goes by descriptors: the directory that was made is emptied where it went,
    // the look-alike keeps its file.
    EXPECT_EQ(HostRemovePrivateDir(held), ERROR_ACCESS_DENIED);
    EXPECT_EQ(sandbox.read("d/TSL00000012/ours.txt"), "theirs");
    EXPECT_TRUE(fs::is_empty(root / "d" / "moved"));
}

// Root can give the held directory away; it is then no longer the user's alone.
TEST_F(PlatformPrivateDir, AHeldDirectoryGivenToAnotherUserFailsTheCheck) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a directory away";
    }
    const fs::path dir = root / "TSL00000014";
    HPRIVDIR held = 0;
    ASSERT_EQ(HostCreatePrivateDir(dir.c_str(), &held), NO_ERROR);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    EXPECT_EQ(HostCheckPrivateDir(held), ERROR_ACCESS_DENIED);
    // Not ours to empty any more.
    sandbox.write("TSL00000014/theirs.txt", "theirs");
    EXPECT_EQ(HostRemovePrivateDir(held), ERROR_ACCESS_DENIED);
    EXPECT_EQ(sandbox.read("TSL00000014/theirs.txt"), "theirs");
}

// A parent with the set-group-ID bit hands it to what is made there: the directory is made,
// held and removed all the same, and nothing is left behind.
TEST_F(PlatformPrivateDir, ASetGroupIdParentChangesNothing) {
    const fs::path parent = root / "sgid";
    fs::create_directories(parent);
    ASSERT_EQ(::chmod(parent.c_str(), 02770), 0);
    HPRIVDIR held = 0;
    ASSERT_EQ(HostCreatePrivateDir((parent / "TSL00000015").c_str(), &held), NO_ERROR);
    EXPECT_EQ(HostCheckPrivateDir(held), NO_ERROR);
    EXPECT_EQ(HostRemovePrivateDir(held), NO_ERROR);
    EXPECT_TRUE(fs::is_empty(parent));
}

} // namespace
