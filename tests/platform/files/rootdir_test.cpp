// The root directory that a tool was given, opened under the rule for links, and a file that
// replaces another only when it is put in its place.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/rtfile.h"
#include "tests/platform/files/fixture.h"

namespace fs = std::filesystem;

namespace {

using PlatformRootDir = platformtest::DriveSandboxTest;

// Missing directories are made; the user's own link on the way is followed, a loop of links
// is not, and a link met below the root by rtOpenDirAt is told apart from a file.
TEST_F(PlatformRootDir, MakesTheRootAndFollowsOnlyTheUsersLinks) {
    int refused = -1;
    const int made = rtOpenRootDir("a/b/c", 1, &refused);
    ASSERT_GT(made, 0);
    EXPECT_EQ(refused, 0);
    EXPECT_TRUE(fs::is_directory(root / "a/b/c"));
    EXPECT_EQ(rtClose(made), 0);

    fs::create_symlink("a/b", root / "mine");
    const int followed = rtOpenRootDir("mine/c", 0, nullptr);
    ASSERT_GT(followed, 0);
    EXPECT_EQ(rtClose(followed), 0);

    fs::create_symlink("loop2", root / "loop1");
    fs::create_symlink("loop1", root / "loop2");
    errno = 0;
    EXPECT_EQ(rtOpenRootDir("loop1", 1, &refused), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(rtOpenRootDir("absent", 0, nullptr), -1);
    EXPECT_FALSE(fs::exists(root / "absent"));

    const int a = rtOpenRootDir("a", 0, nullptr);
    ASSERT_GT(a, 0);
    fs::create_symlink("b", root / "a/link");
    errno = 0;
    EXPECT_EQ(rtOpenDirAt(a, "LINK", 1), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(rtClose(a), 0);
}

TEST_F(PlatformRootDir, AnotherUsersLinkIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a link away";
    fs::create_directories(root / "real");
    fs::create_symlink("real", root / "theirs");
    ASSERT_EQ(lchown((root / "theirs").c_str(), 65534, 65534), 0);
    int refused = 0;
    errno = 0;
    EXPECT_EQ(rtOpenRootDir("theirs/new", 1, &refused), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(refused, 1);
    EXPECT_FALSE(fs::exists(root / "real/new"));
}

// The new file is written beside the old one, which stays as it was until the new one is put
// in its place, under the old one's spelling and with its permissions.
TEST_F(PlatformRootDir, ReplacementTakesThePlaceOnlyWhenPutThere) {
    sandbox.write("d/Notes.txt", "old");
    ASSERT_EQ(chmod((root / "d/Notes.txt").c_str(), 0640), 0);
    const int dir = rtOpenRootDir("d", 0, nullptr);
    ASSERT_GT(dir, 0);
    char spare[RT_SPARE_NAME_SIZE];
    const int h = rtCreateReplacementAt(dir, "NOTES.TXT", spare, RT_S_IREAD | RT_S_IWRITE);
    ASSERT_GT(h, 0);
    ASSERT_NE(spare[0], '\0');
    EXPECT_EQ(rtWrite(h, "new", 3), 3);
    EXPECT_EQ(rtClose(h), 0);
    EXPECT_EQ(sandbox.read("d/Notes.txt"), "old");
    EXPECT_EQ(rtReplaceAt(dir, spare, "NOTES.TXT"), 0);
    EXPECT_EQ(sandbox.listing(), (std::vector<std::string>{"d/", "d/Notes.txt"}));
    EXPECT_EQ(sandbox.read("d/Notes.txt"), "new");
    struct stat st;
    ASSERT_EQ(stat((root / "d/Notes.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Nothing there: the file is made under its own name at once.
    const int fresh = rtCreateReplacementAt(dir, "fresh.txt", spare, RT_S_IREAD | RT_S_IWRITE);
    ASSERT_GT(fresh, 0);
    EXPECT_EQ(spare[0], '\0');
    EXPECT_EQ(rtClose(fresh), 0);
    EXPECT_TRUE(fs::is_regular_file(root / "d/fresh.txt"));
    EXPECT_EQ(rtClose(dir), 0);
}

// A link, a directory or a file with a second name is not replaced, neither at the start nor
// when it was put there while the new file was written; the new file is left for its writer.
TEST_F(PlatformRootDir, ReplacementRefusesWhatIsNoFileOfTheUsersAlone) {
    sandbox.write("d/f.txt", "old");
    sandbox.write("d/other.txt", "other");
    fs::create_symlink("other.txt", root / "d/link");
    fs::create_directories(root / "d/sub");
    fs::create_hard_link(root / "d/other.txt", root / "d/second");
    const int dir = rtOpenRootDir("d", 0, nullptr);
    ASSERT_GT(dir, 0);
    char spare[RT_SPARE_NAME_SIZE];
    const std::pair<const char*, int> refused[] = {
        {"link", ELOOP}, {"sub", EPERM}, {"second", EPERM}};
    for (const auto& [name, err] : refused) {
        errno = 0;
        EXPECT_EQ(rtCreateReplacementAt(dir, name, spare, RT_S_IWRITE), -1) << name;
        EXPECT_EQ(errno, err) << name;
    }
    const int h = rtCreateReplacementAt(dir, "f.txt", spare, RT_S_IREAD | RT_S_IWRITE);
    ASSERT_GT(h, 0);
    EXPECT_EQ(rtClose(h), 0);
    fs::remove(root / "d/f.txt");
    fs::create_symlink("other.txt", root / "d/f.txt");
    errno = 0;
    EXPECT_EQ(rtReplaceAt(dir, spare, "f.txt"), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(sandbox.read("d/other.txt"), "other");
    EXPECT_EQ(rtRemoveAt(dir, spare), 0);
    EXPECT_EQ(rtClose(dir), 0);
}

} // namespace
