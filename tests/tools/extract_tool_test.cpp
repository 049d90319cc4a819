// arcinspect -x where another user may have a hand in the directory it writes to: links at DIR,
// at DIR/INDEX-NAME in any case of the name and further below, the file that -o is to replace
// when its member fails, roots of every length near the path limit, the digest checked before
// anything is written, and the MEMBERs that choose files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/records.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"
#include "tests/tools/bytes.h"
#include "tests/tools/tool_run.h"

namespace fs = std::filesystem;

namespace {

using arcbuild::Bytes;
using tooltest::ToolRun;

constexpr uid_t VICTIM = 65534;
constexpr uid_t OTHER = 65533; // neither the victim nor root

arcbuild::FileSpec stored(const std::string& name, const std::string& data) {
    arcbuild::FileSpec f;
    f.name = name;
    f.data = arctest::bytesOf(data);
    f.method = arcbuild::METHOD_STORED;
    f.fileTime = f.fileTime2 = 1700000000;
    return f;
}

class ExtractTool : public testsupport::SandboxTest {
  protected:
    // Writes pkg.tsa from recipe (no digest), giving the layout.
    arcbuild::Layout save(const arcbuild::ArchiveSpec& recipe,
                          void (*patch)(Bytes&, const arcbuild::Layout&) = nullptr) {
        Bytes b;
        arcbuild::Layout layout;
        EXPECT_TRUE(arcbuild::build(recipe, {}, b, &layout, nullptr));
        if (patch)
            patch(b, layout);
        sandbox.write("pkg.tsa", std::vector<unsigned char>(b.begin(), b.end()));
        return layout;
    }

    // Package 1 "MyApp": authorized_keys and doc\readme.txt.
    static arcbuild::ArchiveSpec myApp() {
        arcbuild::ArchiveSpec r;
        r.packages.push_back(
            {1,
             "MyApp",
             {stored("authorized_keys", "evil key"), stored("doc\\readme.txt", "doc")}});
        return r;
    }

    ToolRun inspect(const std::vector<std::string>& args) {
        return tooltest::runTool(ARCINSPECT_PATH, args, sandbox.path().string());
    }

    // Gives the whole sandbox to the victim, but what another user planted; false when that
    // cannot be done here.
    bool handToVictim() {
        if (geteuid() != 0)
            return false;
        for (const auto& e : fs::recursive_directory_iterator(sandbox.path()))
            if (lchown(e.path().c_str(), VICTIM, VICTIM) != 0)
                return false;
        if (chown(sandbox.path().c_str(), VICTIM, VICTIM) != 0 ||
            !testsupport::userCanRun(VICTIM, ARCINSPECT_PATH, {sandbox.path().string()}))
            return false;
        // What another user planted is hers again.
        for (const std::string& p : planted)
            EXPECT_EQ(lchown((sandbox / p).c_str(), OTHER, OTHER), 0) << p;
        return true;
    }

    // Runs arcinspect as the victim, who is given the sandbox first; false when that cannot be
    // done here.
    bool inspectAsVictim(const std::vector<std::string>& args, testsupport::ChildRun& run) {
        if (!handToVictim())
            return false;
        testsupport::ChildSpec launch;
        launch.argv = {ARCINSPECT_PATH};
        launch.argv.insert(launch.argv.end(), args.begin(), args.end());
        launch.cwd = sandbox.path();
        launch.asUser = VICTIM;
        run = testsupport::runChild(launch);
        return true;
    }

    // A link at rel to target, planted by another user.
    void plant(const std::string& rel, const std::string& target) {
        fs::create_directories((sandbox / rel).parent_path());
        fs::create_symlink(target, sandbox / rel);
        planted.push_back(rel);
    }

    std::vector<std::string> planted;
};

// The victim's own directory that a link leads to, with a file that must stay as it is.
void victimFiles(testsupport::Sandbox& sandbox) {
    sandbox.write("victim/authorized_keys", "my key");
}

std::vector<std::string> victimListing(testsupport::Sandbox& sandbox) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(sandbox / "victim"))
        names.push_back(e.path().lexically_relative(sandbox / "victim").string());
    return names;
}

struct LinkCase {
    const char* name;
    const char* link;   // where it is planted
    const char* target; // where it leads
    bool overwrite;
    const char* expected; // in the output: the link named as one
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

class ExtractLinks : public ExtractTool, public ::testing::WithParamInterface<LinkCase> {};

// A link planted below DIR, wherever a directory or a file of the package goes and however
// its name is spelled, is never followed: nothing reaches where it leads, with -o or without,
// and the output names the link.
TEST_P(ExtractLinks, AreNotFollowedBelowDir) {
    const LinkCase& c = GetParam();
    save(myApp());
    victimFiles(sandbox);
    fs::create_directories(sandbox / "review");
    plant(c.link, c.target);
    std::vector<std::string> args = {"-x", "review", "pkg.tsa"};
    if (c.overwrite)
        args.insert(args.begin(), "-o");
    testsupport::ChildRun r;
    if (!inspectAsVictim(args, r))
        GTEST_SKIP() << "needs root to plant another user's link";
    EXPECT_EQ(r.end.exitStatus(), 1) << r.out << r.err;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    EXPECT_EQ(victimListing(sandbox), std::vector<std::string>{"authorized_keys"});
    EXPECT_EQ(sandbox.read("victim/authorized_keys"), "my key");
}

constexpr char PACKAGE_LINK[] = "review/1-MyApp is a symbolic link, and links are not followed";

INSTANTIATE_TEST_SUITE_P(
    Planted, ExtractLinks,
    ::testing::Values(
        LinkCase{"PackageDirectory", "review/1-MyApp", "../victim", false, PACKAGE_LINK},
        LinkCase{"PackageDirectoryOverwrite", "review/1-MyApp", "../victim", true, PACKAGE_LINK},
        LinkCase{"PackageDirectoryLower", "review/1-myapp", "../victim", false, PACKAGE_LINK},
        LinkCase{"PackageDirectoryLowerOverwrite", "review/1-myapp", "../victim", true,
                 PACKAGE_LINK},
        LinkCase{"PackageDirectoryUpper", "review/1-MYAPP", "../victim", true, PACKAGE_LINK},
        LinkCase{"Subdirectory", "review/1-MyApp/doc", "../../victim", true,
                 "[1 MyApp] doc\\readme.txt: not extracted: review/1-MyApp/doc is a symbolic "
                 "link, and links are not followed"},
        LinkCase{"FileOverwrite", "review/1-MyApp/authorized_keys", "../../victim/authorized_keys",
                 true,
                 "[1 MyApp] authorized_keys: not extracted: review/1-MyApp/authorized_keys is a "
                 "symbolic link, and links are not followed"},
        LinkCase{"FileKept", "review/1-MyApp/AUTHORIZED_KEYS", "../../victim/authorized_keys",
                 false, "[1 MyApp] authorized_keys: exists, not overwritten"}),
    [](const auto& info) { return std::string(info.param.name); });

// DIR itself may be a link of the victim's own, which is followed; another user's link there
// is refused before anything is made.
TEST_F(ExtractTool, DirThatIsALinkIsFollowedOnlyWhenItIsTheUsersOwn) {
    save(myApp());
    victimFiles(sandbox);
    plant("theirs", "victim");
    fs::create_symlink("victim", sandbox / "mine");
    testsupport::ChildRun refused;
    if (!inspectAsVictim({"-x", "theirs", "pkg.tsa"}, refused))
        GTEST_SKIP() << "needs root to plant another user's link";
    EXPECT_EQ(refused.end.exitStatus(), 1) << refused.out;
    EXPECT_EQ(refused.err, "arcinspect: theirs: is or leads through a symbolic link of another "
                           "user, and such links are not followed\n");
    EXPECT_EQ(victimListing(sandbox), std::vector<std::string>{"authorized_keys"});

    testsupport::ChildRun followed;
    ASSERT_TRUE(inspectAsVictim({"-q", "-x", "mine", "pkg.tsa"}, followed));
    EXPECT_EQ(followed.end.exitStatus(), 0) << followed.out << followed.err;
    EXPECT_EQ(sandbox.read("victim/1-MyApp/authorized_keys"), "evil key");
    EXPECT_EQ(sandbox.read("victim/authorized_keys"), "my key");
}

// A directory that the victim may not write to fails the create for that reason, not as a
// file that exists.
TEST_F(ExtractTool, AFailedCreateIsNotTakenForAnExistingFile) {
    save(myApp());
    fs::create_directories(sandbox / "out/1-MyApp");
    if (!handToVictim())
        GTEST_SKIP() << "needs an unprivileged user";
    ASSERT_EQ(chmod((sandbox / "out/1-MyApp").c_str(), 0555), 0);
    testsupport::ChildRun r;
    ASSERT_TRUE(inspectAsVictim({"-x", "out", "pkg.tsa"}, r));
    chmod((sandbox / "out/1-MyApp").c_str(), 0755);
    EXPECT_EQ(r.end.exitStatus(), 1);
    EXPECT_NE(r.out.find("[1 MyApp] authorized_keys: cannot be created (Permission denied)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("exists"), std::string::npos) << r.out;
}

// -o puts a new file in the place of the old one only when it is whole and checked: a member
// that fails its checksum, or that a file size limit cuts short, leaves the old file as it was
// and nothing else beside it.
struct FailingMember {
    const char* name;
    bool flipChecksum;
    const char* limit; // the shell's ulimit -f, or ""
    const char* verdict;
};

void PrintTo(const FailingMember& c, std::ostream* os) {
    *os << c.name;
}

class ExtractReplace : public ExtractTool, public ::testing::WithParamInterface<FailingMember> {};

TEST_P(ExtractReplace, FailedMemberLeavesTheOldFile) {
    const FailingMember& c = GetParam();
    arcbuild::ArchiveSpec r;
    r.packages.push_back({1, "MyApp", {stored("notes.txt", "the archive's notes")}});
    if (c.flipChecksum)
        save(r, [](Bytes& b, const arcbuild::Layout& l) {
            b[l.packages[0].files[0].header + offsetof(TSFileHeader, crc)] ^= 1;
        });
    else
        save(r);
    sandbox.write("out/1-MyApp/notes.txt", "my notes");
    // The limit holds for arcinspect alone; its output goes through a pipe to the test.
    testsupport::ChildSpec launch;
    launch.argv = {"bash", "-c",
                   std::string("(") + (*c.limit ? std::string("ulimit -f ") + c.limit + "; " : "") +
                       "exec " + ARCINSPECT_PATH +
                       " -o -x out pkg.tsa) | cat; exit ${PIPESTATUS[0]}"};
    launch.cwd = sandbox.path();
    const testsupport::ChildRun run = testsupport::runChild(launch);
    EXPECT_EQ(run.end.exitStatus(), 1) << run.out << run.err;
    EXPECT_NE(run.out.find(std::string("[1 MyApp] notes.txt: ") + c.verdict), std::string::npos)
        << run.out;
    EXPECT_EQ(sandbox.read("out/1-MyApp/notes.txt"), "my notes");
    EXPECT_EQ(sandbox.listing(), (std::vector<std::string>{"out/", "out/1-MyApp/",
                                                           "out/1-MyApp/notes.txt", "pkg.tsa"}));
}

INSTANTIATE_TEST_SUITE_P(
    Members, ExtractReplace,
    ::testing::Values(FailingMember{"BadChecksum", true, "", "damaged at offset"},
                      FailingMember{"SizeLimit", false, "0", "cannot be written after 0 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// A whole member replaces the old file and keeps its permissions.
TEST_F(ExtractTool, WholeMemberReplacesTheOldFileKeepingItsMode) {
    arcbuild::ArchiveSpec r;
    r.packages.push_back({1, "MyApp", {stored("NOTES.TXT", "the archive's notes")}});
    save(r);
    sandbox.write("out/1-MyApp/notes.txt", "my notes");
    ASSERT_EQ(chmod((sandbox / "out/1-MyApp/notes.txt").c_str(), 0640), 0);
    const ToolRun run = inspect({"-q", "-o", "-x", "out", "pkg.tsa"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(sandbox.read("out/1-MyApp/notes.txt"), "the archive's notes");
    struct stat st;
    ASSERT_EQ(stat((sandbox / "out/1-MyApp/notes.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(sandbox.listing(), (std::vector<std::string>{"out/", "out/1-MyApp/",
                                                           "out/1-MyApp/notes.txt", "pkg.tsa"}));
}

// DIR of every length around the limit: either the package's directory is made inside it, or
// DIR is refused by name; the current directory is never written to, even with -o.
class ExtractLongRoot : public ExtractTool, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ExtractLongRoot, IsUsedWholeOrRefusedByName) {
    const std::size_t length = GetParam();
    arcbuild::ArchiveSpec r;
    r.packages.push_back({30000, "Tamsel", {stored("tamsel.exe", "the archive's")}});
    save(r);
    sandbox.write("tamsel.exe", "mine");
    const std::string dir = std::string(200, 'a') + "/" + std::string(length - 201, 'b');
    ASSERT_EQ(dir.size(), length);
    const ToolRun run = inspect({"-q", "-o", "-x", dir, "pkg.tsa"});
    EXPECT_EQ(sandbox.read("tamsel.exe"), "mine");
    if (length + 1 < 256) {
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(sandbox.read(dir + "/30000-Tamsel/tamsel.exe"), "the archive's");
    } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "arcinspect: " + dir + ": directory name too long\n");
        EXPECT_FALSE(fs::exists(sandbox / dir));
    }
    for (const auto& e : fs::directory_iterator(sandbox.path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "pkg.tsa" || name == "tamsel.exe" || name == std::string(200, 'a'))
            << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, ExtractLongRoot, ::testing::Values(241, 242, 248, 254, 255, 256));

// The digest is checked before anything is written: a package with a flipped byte, cut short
// or grown is refused whole, DIR not even made. --ignore-digest extracts what can be read.
struct Damage {
    const char* name;
    long cut;  // bytes taken off the end
    long grow; // bytes appended
    bool flip; // a byte of a file's stored data flipped
};

void PrintTo(const Damage& c, std::ostream* os) {
    *os << c.name;
}

class ExtractDigest : public ExtractTool, public ::testing::WithParamInterface<Damage> {
  protected:
    // pkg.tsa built by arcbuild with its digest: package 1 of two stored files, then damaged.
    void buildDamaged(const Damage& d) {
        sandbox.write("app/first.txt", "FIRST-FILE-DATA");
        sandbox.write("app/second.txt", "second file");
        const ToolRun b = tooltest::runTool(
            ARCBUILD_PATH, {"pkg.tsa", "--package", "1", "MyApp", "app", "--stored"},
            sandbox.path().string());
        ASSERT_EQ(b.status, 0) << b.err;
        std::string bytes = sandbox.read("pkg.tsa");
        if (d.flip) {
            const std::size_t at = bytes.find("FIRST-FILE-DATA");
            ASSERT_NE(at, std::string::npos);
            bytes[at] ^= 0x20;
        }
        bytes.resize(bytes.size() - static_cast<std::size_t>(d.cut));
        bytes.append(static_cast<std::size_t>(d.grow), 'x');
        sandbox.write("pkg.tsa", bytes);
        fs::remove_all(sandbox / "app");
    }
};

TEST_P(ExtractDigest, DamagedPackageWritesNothing) {
    buildDamaged(GetParam());
    const ToolRun run = inspect({"-x", "out", "pkg.tsa"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.rfind("arcinspect: pkg.tsa: ", 0), std::string::npos) << run.err;
    EXPECT_EQ(sandbox.listing(), std::vector<std::string>{"pkg.tsa"});
}

INSTANTIATE_TEST_SUITE_P(
    Damages, ExtractDigest,
    ::testing::Values(Damage{"Flipped", 0, 0, true}, Damage{"Cut1", 1, 0, false},
                      Damage{"Cut100", 100, 0, false}, Damage{"Cut1000", 1000, 0, false},
                      Damage{"Grown1", 0, 1, false}, Damage{"Grown10", 0, 10, false},
                      Damage{"Grown511", 0, 511, false}, Damage{"Grown512", 0, 512, false},
                      Damage{"Grown1000", 0, 1000, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExtractDigest, RefusalSaysWhyAndIgnoreDigestExtractsWhatCanBeRead) {
    buildDamaged({"Flipped", 0, 0, true});
    const ToolRun refused = inspect({"-x", "out", "pkg.tsa"});
    EXPECT_EQ(refused.err, "arcinspect: pkg.tsa: digest does not match: the file was changed or "
                           "damaged after it was built; nothing extracted (--ignore-digest "
                           "extracts what can be read)\n");
    const ToolRun run = inspect({"--ignore-digest", "-x", "out", "pkg.tsa"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.out.rfind("digest does not match: the file was changed or damaged after it was "
                            "built; extracting what can be read, as --ignore-digest asks\n",
                            0),
              0u)
        << run.out;
    EXPECT_NE(run.out.find("[1 MyApp] first.txt: damaged at offset"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "arcinspect: pkg.tsa: 1 of 2 files not extracted\n");
    EXPECT_EQ(sandbox.listing(), (std::vector<std::string>{"out/", "out/1-MyApp/",
                                                           "out/1-MyApp/second.txt", "pkg.tsa"}));
}

// MEMBERs choose files by name or shell pattern, with either separator, in any case; a
// directory stands for everything below it; one that matches nothing is named, exit 1.
struct MemberCase {
    const char* name;
    std::vector<std::string> members;
    std::vector<std::string> extracted; // below out/1-MyApp/
    int status;
    const char* err;
};

void PrintTo(const MemberCase& c, std::ostream* os) {
    *os << c.name;
}

class ExtractMembers : public ExtractTool, public ::testing::WithParamInterface<MemberCase> {};

TEST_P(ExtractMembers, ChooseTheFiles) {
    const MemberCase& c = GetParam();
    arcbuild::ArchiveSpec r;
    r.packages.push_back({1,
                          "MyApp",
                          {stored("doc\\readme.txt", "r"), stored("doc\\guide.txt", "g"),
                           stored("notes.txt", "n"), stored("src\\main.c", "m")}});
    save(r);
    std::vector<std::string> args = {"-x", "out", "pkg.tsa"};
    args.insert(args.end(), c.members.begin(), c.members.end());
    const ToolRun run = inspect(args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.err, c.err);
    std::vector<std::string> files;
    if (fs::exists(sandbox / "out/1-MyApp"))
        for (const auto& e : fs::recursive_directory_iterator(sandbox / "out/1-MyApp"))
            if (e.is_regular_file())
                files.push_back(e.path().lexically_relative(sandbox / "out/1-MyApp").string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.extracted);
    if (c.status == 0) {
        const std::size_t n = c.extracted.size();
        EXPECT_NE(run.out.find(std::to_string(n) + (n == 1 ? " file" : " files") +
                               " extracted into out\n"),
                  std::string::npos)
            << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ExtractMembers,
    ::testing::Values(
        MemberCase{
            "All", {}, {"doc/guide.txt", "doc/readme.txt", "notes.txt", "src/main.c"}, 0, ""},
        MemberCase{"Backslash", {"doc\\readme.txt"}, {"doc/readme.txt"}, 0, ""},
        MemberCase{"Slash", {"doc/readme.txt"}, {"doc/readme.txt"}, 0, ""},
        MemberCase{"OtherCase", {"DOC/README.TXT"}, {"doc/readme.txt"}, 0, ""},
        MemberCase{"Star", {"*.txt"}, {"doc/guide.txt", "doc/readme.txt", "notes.txt"}, 0, ""},
        MemberCase{"Directory", {"Doc"}, {"doc/guide.txt", "doc/readme.txt"}, 0, ""},
        MemberCase{"QuestionAndBracket", {"d?c\\[gx]*"}, {"doc/guide.txt"}, 0, ""},
        MemberCase{"TwoOperands", {"notes.txt", "src"}, {"notes.txt", "src/main.c"}, 0, ""},
        MemberCase{"OneMatchesNothing",
                   {"notes.txt", "missing.txt"},
                   {"notes.txt"},
                   1,
                   "arcinspect: missing.txt: not found in the archive\n"},
        MemberCase{
            "NoneMatches", {"readme"}, {}, 1, "arcinspect: readme: not found in the archive\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
