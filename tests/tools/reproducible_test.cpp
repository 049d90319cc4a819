// arcbuild's output depends only on the files' names, contents and times and on its options:
// a second build of the same tree, copied in another order, built later, under another umask,
// from another working directory or with another number of compressing threads, gives the same
// bytes, digest included. SOURCE_DATE_EPOCH clamps later file times.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "archive/records.h"
#include "tests/support/child.h"
#include "tests/support/exefixture.h"
#include "tests/support/sandbox.h"
#include "tests/tools/bytes.h"

namespace {

namespace fs = std::filesystem;

struct TreeFile {
    const char* name;
    std::string content;
    time_t time;
};

// Text that bzip2 shrinks, bytes that it does not (stored), an empty file, names whose byte
// order differs from their case-blind order, and directories at several depths.
std::vector<TreeFile> treeFiles() {
    const std::string text = testsupport::sampleLines(110000);
    const std::vector<std::uint8_t> random = testsupport::noise(300000, 12345);
    const std::string noise(random.begin(), random.end());
    return {
        {"readme.txt", text, 1500000000},
        {"Zeta.dat", noise, 1500000100},
        {"alpha\\b.txt", "bee", 1600000000},
        {"alpha\\Beta\\deep.txt", text.substr(0, 5000), 1400000000},
        {"alpha\\a.txt", "", 1000000000},
        {"bin\\tool.cmd", "@echo off\r\n", 1700000000},
        {"bin\\Tool2.cmd", "@echo on\r\n", 1700000001},
        {"m\\n\\o\\p.bin", noise.substr(0, 1000), 1300000000},
    };
}

// Writes the tree below root, its files in the given order.
void makeTree(const fs::path& root, bool reversed) {
    std::vector<TreeFile> files = treeFiles();
    if (reversed)
        std::reverse(files.begin(), files.end());
    for (const TreeFile& f : files) {
        std::string rel = f.name;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        const fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << f.content;
        struct timespec times[2] = {{f.time, 0}, {f.time, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
    }
}

// A directory on another file system than the sandbox where there is one (a tmpfs lists the
// newest entry first, ext4 in the order of a hash of the names), else in the sandbox; removed
// at the end of the test.
class OtherPlace {
  public:
    explicit OtherPlace(const testsupport::Sandbox& box) {
        char name[] = "/dev/shm/os2stub-copy-XXXXXX";
        if (mkdtemp(name) != nullptr) {
            dir = name;
            elsewhere = true;
        } else {
            dir = box / "two";
        }
    }
    ~OtherPlace() {
        if (elsewhere)
            fs::remove_all(dir);
    }
    fs::path dir;
    bool elsewhere = false;
};

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

// How the second build differs from the first; add a row for each further influence that
// must not change the output.
struct Variant {
    const char* name;
    bool reversedCopy = false;     // the tree copied in reverse order, to another place
    const char* umask = "022";     // the builder's umask
    bool otherDirectory = false;   // run from elsewhere, the tree named by a relative path
    bool later = false;            // a second later, so that the clock reads differently
    std::vector<std::string> args; // further options
    const char* epoch = nullptr;   // SOURCE_DATE_EPOCH, when set
};

const Variant VARIANTS[] = {
    // name, reversed copy, umask, other directory, later, options, SOURCE_DATE_EPOCH
    {"CopiedInReverseOrder", true, "022", false, false, {}, nullptr},
    {"Umask077", false, "077", false, false, {}, nullptr},
    {"Umask000", false, "000", false, false, {}, nullptr},
    {"FromAnotherWorkingDirectory", false, "022", true, false, {}, nullptr},
    {"ASecondLater", false, "022", false, true, {}, nullptr},
    {"OneThread", false, "022", false, false, {"-j", "1"}, nullptr},
    {"FourThreads", true, "022", false, false, {"-j", "4"}, nullptr},
    {"MoreThreadsThanFiles", false, "077", false, false, {"-j", "64"}, nullptr},
    {"EpochLaterThanEveryFile", false, "022", false, false, {}, "2000000000"},
};

class Reproducible : public testsupport::SandboxTest,
                     public ::testing::WithParamInterface<Variant> {
  protected:
    void SetUp() override {
        sandbox.write("stub.exe", exeimage::makeInstallerExe("0.9.16", "stub"));
        sandbox.write("script.txt", "install script\r\n");
    }

    // Builds out from the tree at tree (relative to cwd, or absolute) and gives what arcbuild
    // printed.
    std::string build(const std::string& out, const std::string& tree, const fs::path& cwd,
                      const char* umask = "022", const std::vector<std::string>& args = {},
                      const char* epoch = nullptr) {
        std::string command =
            "cd " + testsupport::shellQuoted(cwd.string()) + " && umask " + umask + " && " +
            (epoch ? "SOURCE_DATE_EPOCH=" : "") + (epoch ? std::string(epoch) + " " : "") +
            testsupport::shellQuoted(ARCBUILD_PATH) + " " + testsupport::shellQuoted(out) +
            " --prefix " + testsupport::shellQuoted((sandbox / "stub.exe").string()) +
            " --script " + testsupport::shellQuoted((sandbox / "script.txt").string()) +
            " --package 1 App " + testsupport::shellQuoted(tree) + " --package 2 Docs " +
            testsupport::shellQuoted(tree + "/alpha");
        for (const std::string& a : args)
            command += " " + testsupport::shellQuoted(a);
        const testsupport::ChildRun run =
            testsupport::runShell("unset SOURCE_DATE_EPOCH; " + command);
        EXPECT_EQ(run.end.exitStatus(), 0) << command << "\n" << run.out << run.err;
        const std::size_t line = run.out.find('\n') + 1; // the digest line
        return run.out.substr(line, run.out.find('\n', line) + 1 - line);
    }
};

TEST_P(Reproducible, TheSameTreeGivesTheSameBytes) {
    const Variant& v = GetParam();
    makeTree(sandbox / "one/tree", false);
    const std::string first =
        build((sandbox / "first.exe").string(), (sandbox / "one/tree").string(), sandbox.path());

    const OtherPlace other(sandbox);
    fs::path cwd = sandbox.path();
    std::string treeArg = (sandbox / "one/tree").string();
    if (v.reversedCopy) {
        makeTree(other.dir / "copy", true);
        treeArg = (other.dir / "copy").string();
        // On another file system the copy is listed in another order: the builder must sort.
        if (other.elsewhere) {
            EXPECT_NE(listing(sandbox / "one/tree"), listing(other.dir / "copy"));
        }
    }
    if (v.otherDirectory) {
        cwd = sandbox / "elsewhere/deeper";
        fs::create_directories(cwd);
        treeArg = "../../one/tree";
    }
    if (v.later)
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const std::string second =
        build((sandbox / "second.exe").string(), treeArg, cwd, v.umask, v.args, v.epoch);

    EXPECT_EQ(second, first);
    EXPECT_EQ(sandbox.read("second.exe"), sandbox.read("first.exe"));
    EXPECT_EQ(first.rfind("digest: ", 0), 0u) << first;
}

INSTANTIATE_TEST_SUITE_P(Variants, Reproducible, ::testing::ValuesIn(VARIANTS),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                             return std::string(info.param.name);
                         });

// Times later than SOURCE_DATE_EPOCH become it; earlier ones stay. A value that is no number
// of seconds is refused rather than ignored.
TEST_F(Reproducible, SourceDateEpochClampsLaterFileTimes) {
    makeTree(sandbox / "one/tree", false);
    build((sandbox / "clamped.exe").string(), (sandbox / "one/tree").string(), sandbox.path(),
          "022", {}, "1600000000");
    testsupport::ChildRun list =
        testsupport::runShell("TZ=UTC0 " + testsupport::shellQuoted(ARCINSPECT_PATH) + " -l " +
                              testsupport::shellQuoted((sandbox / "clamped.exe").string()));
    const std::string& out = list.out;
    // 1700000000 and 1700000001 (tool.cmd, Tool2.cmd) and 1600000000 (b.txt) all read
    // 1600000000; 1500000000 and 1000000000 stay.
    EXPECT_NE(out.find("2020-09-13 12:26  bin\\tool.cmd\n"), std::string::npos) << out;
    EXPECT_NE(out.find("2020-09-13 12:26  bin\\Tool2.cmd\n"), std::string::npos) << out;
    EXPECT_NE(out.find("2020-09-13 12:26  alpha\\b.txt\n"), std::string::npos) << out;
    EXPECT_NE(out.find("2017-07-14 02:40  readme.txt\n"), std::string::npos) << out;
    EXPECT_NE(out.find("2001-09-09 01:46  alpha\\a.txt\n"), std::string::npos) << out;

    const testsupport::ChildRun bad = testsupport::runShell(
        "SOURCE_DATE_EPOCH=yesterday " + testsupport::shellQuoted(ARCBUILD_PATH) + " " +
        testsupport::shellQuoted((sandbox / "bad.tsa").string()) + " --package 1 App " +
        testsupport::shellQuoted((sandbox / "one/tree").string()));
    EXPECT_EQ(bad.end.exitStatus(), 1);
    EXPECT_NE(bad.err.find("SOURCE_DATE_EPOCH is not a number of seconds since 1970: yesterday"),
              std::string::npos)
        << bad.err;
    EXPECT_FALSE(fs::exists(sandbox / "bad.tsa"));
}

// Nothing of what lay in memory before reaches the file: behind each text's terminator, every
// byte of its field is zero, in both header copies, the package headers and the file headers.
TEST(ReproducibleFields, EveryUnusedByteOfATextFieldIsZero) {
    arcbuild::ArchiveSpec recipe;
    recipe.targetPath = "C:\\Apps";
    recipe.infoText1 = "one";
    recipe.infoText2 = "two";
    recipe.infoText3 = "three";
    arcbuild::FileSpec f;
    f.name = "dir\\file.txt";
    f.data = {'x'};
    recipe.packages.push_back({1, "App", {f}});
    recipe.packages.push_back({2, "Documentation of it", {f}});
    arcbuild::Bytes b;
    arcbuild::Layout layout;
    ASSERT_TRUE(arcbuild::build(recipe, arcbuild::Bytes(100, 'M'), b, &layout, nullptr));

    struct Field {
        std::size_t at, width;
    };
    std::vector<Field> fields;
    for (const std::uint32_t header : {layout.archiveOffset, layout.trailingHeader}) {
        fields.push_back({header + offsetof(TSArcHeader, targetPath), 256});
        fields.push_back({header + offsetof(TSArcHeader, infoText1), 64});
        fields.push_back({header + offsetof(TSArcHeader, infoText2), 64});
        fields.push_back({header + offsetof(TSArcHeader, infoText3), 128});
    }
    for (const arcbuild::PackageLayout& pack : layout.packages) {
        fields.push_back({pack.header + offsetof(TSPackHeader, name), 32});
        for (const arcbuild::FileLayout& file : pack.files)
            fields.push_back({file.header + offsetof(TSFileHeader, name), 256});
    }
    for (const Field& field : fields) {
        const auto begin = b.begin() + std::ptrdiff_t(field.at);
        const auto end = begin + std::ptrdiff_t(field.width);
        const auto terminator = std::find(begin, end, 0);
        ASSERT_NE(terminator, end) << "no terminator in the field at " << field.at;
        EXPECT_TRUE(std::all_of(terminator, end, [](std::uint8_t c) { return c == 0; }))
            << "a byte behind the terminator of the field at " << field.at;
    }
}

} // namespace
