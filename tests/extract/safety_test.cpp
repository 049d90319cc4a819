// Names in an archive must not change where files go: refused names, overlong paths, planted
// links, and things that are not regular files of our own in place of a file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/extract/fixture.h"

namespace fs = std::filesystem;
using namespace extract;

namespace {

const std::string DATA = "payload";

Bytes payload() {
    return Bytes(DATA.begin(), DATA.end());
}

class ExtractSafety : public ExtractTest {
  protected:
    // Extracts an archive of one stored file named name (and a sound file behind it) and
    // gives the callback reports.
    std::vector<Event> extractNamed(const std::string& name, const std::string& targetPath = "") {
        arcbuild::ArchiveSpec recipe =
            onePackage({storedFile("placeholder", payload()), storedFile("after.txt", payload())});
        recipe.targetPath = targetPath;
        Built b = build(recipe);
        setName(b.bytes, b.header(0), name);
        writeArchive(b.bytes);
        Opened r(archivePath());
        EXPECT_EQ(r.status, 0);
        Recorder rec;
        rec.attach(r.archive);
        EXPECT_EQ(r.archive.unpack(TSARC_INSTALLER_PACKAGE), 0);
        causes = rec.causes;
        return rec.reports();
    }
    std::vector<TSDecodeResult> causes; // of the last extractNamed
    std::vector<Event> refusal(const std::string& name) {
        return {{TSCB_NEXT_FILE, 0, name},
                {TSCB_FILE_ERROR, 3, name},
                {TSCB_NEXT_FILE, 0, "after.txt"}};
    }
};

class ExtractRefusedName : public ExtractSafety,
                           public ::testing::WithParamInterface<const char*> {};

// Each name is refused with nothing written and no directory made, below the root or beside
// it; the sound file behind it is extracted.
TEST_P(ExtractRefusedName, WritesNothing) {
    sandbox.write("outside/keep", "kept");
    const std::string name = GetParam();
    EXPECT_EQ(extractNamed(name), refusal(name));
    EXPECT_EQ(causes, (std::vector<TSDecodeResult>{outcome(TSOutcome::NAME_REFUSED)}));
    EXPECT_EQ(outListing(), (std::vector<std::string>{"after.txt"}));
    EXPECT_EQ(outsideListing(), (std::vector<std::string>{"a.tsa", "outside/", "outside/keep"}));
    EXPECT_FALSE(fs::exists("/evil.txt"));
}

INSTANTIATE_TEST_SUITE_P(Names, ExtractRefusedName,
                         ::testing::Values("\\evil.txt", "/evil.txt", "C:evil.txt", "c:\\evil.txt",
                                           "d\\C:evil.txt", "..\\evil.txt", "../evil.txt",
                                           "sub\\..\\..\\evil.txt", "sub/../../evil.txt", "sub\\..",
                                           ".."));

// A ".." inside a component is a name like any other.
TEST_F(ExtractSafety, DotsInsideAComponentAreFine) {
    EXPECT_EQ(extractNamed("a..b\\c..txt"), (std::vector<Event>{{TSCB_NEXT_FILE, 0, "a..b\\c..txt"},
                                                                {TSCB_NEXT_FILE, 0, "after.txt"}}));
    EXPECT_EQ(readOut("a..b/c..txt"), DATA);
}

TEST_F(ExtractSafety, JoinedPathOf255IsTheLimit) {
    fs::create_directories(out() / "t");
    const std::string fits(253, 'n'); // "t\" + 253 = 255 characters
    EXPECT_EQ(extractNamed(fits, "t\\"),
              (std::vector<Event>{{TSCB_NEXT_FILE, 0, fits}, {TSCB_NEXT_FILE, 0, "after.txt"}}));
    EXPECT_EQ(readOut("t/" + fits), DATA);

    const std::string tooLong(254, 'm');
    EXPECT_EQ(extractNamed(tooLong, "t\\"), refusal(tooLong));
    EXPECT_FALSE(fs::exists(out() / "t" / tooLong));
}

// The longest name and the longest target path together: refused without overrunning.
TEST_F(ExtractSafety, FullFieldsOnBothSidesAreRefused) {
    const std::string name(255, 'x');
    // The file behind it joins too long as well.
    EXPECT_EQ(extractNamed(name, std::string(254, 'p') + "\\"),
              (std::vector<Event>{{TSCB_NEXT_FILE, 0, name},
                                  {TSCB_FILE_ERROR, 3, name},
                                  {TSCB_NEXT_FILE, 0, "after.txt"},
                                  {TSCB_FILE_ERROR, 3, "after.txt"}}));
    EXPECT_TRUE(outListing().empty());
}

TEST_F(ExtractSafety, SymlinkInPlaceOfTheFileIsNotFollowed) {
    const fs::path target = sandbox.write("outside/target.txt", "untouched");
    fs::create_symlink(target, out() / "f.txt");
    EXPECT_EQ(extractNamed("f.txt"), refusal("f.txt"));
    EXPECT_EQ(sandbox.read("outside/target.txt"), "untouched");
    EXPECT_TRUE(fs::is_symlink(out() / "f.txt")); // a file that could not be opened stays
}

TEST_F(ExtractSafety, DanglingSymlinkInPlaceOfTheFileIsNotFollowed) {
    fs::create_symlink(sandbox / "outside" / "new.txt", out() / "f.txt");
    EXPECT_EQ(extractNamed("f.txt"), refusal("f.txt"));
    EXPECT_FALSE(fs::exists(sandbox / "outside" / "new.txt"));
}

TEST_F(ExtractSafety, SymlinkInPlaceOfADirectoryIsNotFollowed) {
    fs::create_directories(sandbox / "outside");
    fs::create_directory_symlink(sandbox / "outside", out() / "d");
    EXPECT_EQ(extractNamed("d\\sub\\f.txt"), refusal("d\\sub\\f.txt"));
    EXPECT_TRUE(fs::is_empty(sandbox / "outside"));
    EXPECT_TRUE(fs::is_symlink(out() / "d"));
}

TEST_F(ExtractSafety, FifoInPlaceOfTheFileIsRefused) {
    ASSERT_EQ(mkfifo((out() / "f.txt").c_str(), 0600), 0);
    EXPECT_EQ(extractNamed("f.txt"), refusal("f.txt")); // and does not block
    EXPECT_TRUE(fs::is_fifo(out() / "f.txt"));
}

TEST_F(ExtractSafety, DirectoryInPlaceOfTheFileIsRefused) {
    sandbox.write("out/f.txt/keep", "kept");
    EXPECT_EQ(extractNamed("f.txt"), refusal("f.txt"));
    EXPECT_EQ(readOut("f.txt/keep"), "kept");
}

// A second name of a file elsewhere would carry the write out of the root.
TEST_F(ExtractSafety, HardLinkInPlaceOfTheFileIsRefused) {
    const fs::path target = sandbox.write("outside/target.txt", "untouched");
    fs::create_hard_link(target, out() / "f.txt");
    EXPECT_EQ(extractNamed("f.txt"), refusal("f.txt"));
    EXPECT_EQ(sandbox.read("outside/target.txt"), "untouched");
}

TEST_F(ExtractSafety, FileOfAnotherUserIsNotRewritten) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    const fs::path other = sandbox.write("out/f.txt", "theirs");
    ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
    EXPECT_EQ(extractNamed("f.txt"), refusal("f.txt"));
    EXPECT_EQ(readOut("f.txt"), "theirs");
}

} // namespace
