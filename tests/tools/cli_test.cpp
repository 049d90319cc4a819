// The arcbuild program as a package author runs it: a child process on real files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/exefixture.h"
#include "tests/support/sandbox.h"
#include "tests/tools/bytes.h"
#include "tests/tools/tool_run.h"

namespace {

using arcbuild::Bytes;
using namespace arctest;

using tooltest::ToolRun;

class ArcbuildCli : public testsupport::SandboxTest {
  protected:
    // Runs arcbuild with args in the sandbox directory.
    ToolRun run(std::vector<std::string> args) {
        return tooltest::runTool(ARCBUILD_PATH, args, sandbox.path().string());
    }

    // The two package directories and the prefix of the usual command line.
    void makeInputs() {
        sandbox.write("inst/tamsel.exe", testsupport::makeInstallerExe("0.9.16"));
        sandbox.write("inst/tsartl.dll", "runtime");
        sandbox.write("app/bin/app.exe", "application");
        sandbox.write("script.txt", "<HEAD>\r\n</HEAD>\r\n");
        sandbox.write("ext.bin", "EXTDATA");
        prefix = noise(1500, 11);
        sandbox.write("os2stub", std::vector<unsigned char>(prefix.begin(), prefix.end()));
        ASSERT_EQ(chmod((sandbox / "os2stub").c_str(), 0755), 0);
    }

    Bytes prefix;
};

TEST_F(ArcbuildCli, BuildsAppendedArchiveFromDirectories) {
    makeInputs();
    struct stat before;
    ASSERT_EQ(stat((sandbox / "os2stub").c_str(), &before), 0);
    const ToolRun r = run(
        {"setup.exe",     "--prefix",  "os2stub", "--script", "script.txt", "--ext-data", "ext.bin",
         "--target-path", "C:\\MYAPP", "--info1", "one",      "--package",  "2",          "Tools",
         "inst",          "--package", "1",       "MyApp",    "app",        "--stored"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    Bytes b;
    ASSERT_TRUE(arcbuild::readFile((sandbox / "setup.exe").string(), b));
    const std::size_t A = prefix.size();
    ASSERT_GT(b.size(), A + 572);
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), b.begin()));
    EXPECT_EQ(s16(b, A + 4), 3);
    EXPECT_EQ(le32(b, A + 532 + 4), A);
    EXPECT_EQ(text(b, A + 6, 256, nullptr), "C:\\MYAPP");
    EXPECT_EQ(text(b, A + 262, 64, nullptr), "one");
    EXPECT_EQ(s16(b, A + 522), 2);
    const std::size_t t = b.size() - 572;
    EXPECT_EQ(t % 512, 0u);
    EXPECT_EQ(s16(b, t + 4), 4);

    Bytes script;
    const std::size_t comp = le16(b, A + 526);
    ASSERT_TRUE(bunzip(b, A + 572, comp, std::size_t(s16(b, A + 524)), script));
    EXPECT_EQ(std::string(script.begin(), script.end()), "<HEAD>\r\n</HEAD>\r\n");
    const std::size_t ext = A + 572 + comp;
    EXPECT_EQ(std::string(b.begin() + ext, b.begin() + ext + 7), "EXTDATA");

    // Package 2: two bzip2 files in name order; package 1: one stored file. (The stub takes
    // no installer from an archive with a target path, so package 30000 is not used here.)
    const std::size_t ph = ext + 7;
    EXPECT_EQ(s16(b, ph), 2);
    EXPECT_EQ(s16(b, ph + 2), 2);
    std::size_t fh = le32(b, ph + 4);
    EXPECT_EQ(text(b, fh + 20, 256, nullptr), "tamsel.exe");
    EXPECT_EQ(s16(b, fh + 4), 1);
    fh += 285 + le32(b, fh + 12);
    EXPECT_EQ(text(b, fh + 20, 256, nullptr), "tsartl.dll");
    EXPECT_EQ(s16(b, ph + 48), 1);
    fh = le32(b, ph + 48 + 4);
    EXPECT_EQ(text(b, fh + 20, 256, nullptr), "bin\\app.exe");
    EXPECT_EQ(s16(b, fh + 4), 0);
    EXPECT_EQ(std::string(b.begin() + fh + 285, b.begin() + fh + 285 + 11), "application");

    // The stub is left as it was; the result is executable like it; no temporary is left.
    Bytes after;
    ASSERT_TRUE(arcbuild::readFile((sandbox / "os2stub").string(), after));
    EXPECT_EQ(after, prefix);
    struct stat st;
    ASSERT_EQ(stat((sandbox / "setup.exe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    for (const std::string& entry : sandbox.listing())
        EXPECT_EQ(entry.find(".tmp"), std::string::npos) << entry;
}

TEST_F(ArcbuildCli, PlainArchiveStartsWithHeaderVersion4) {
    makeInputs();
    const ToolRun r = run({"inst.tsa", "--package", "30000", "Tamsel", "inst"});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes b;
    ASSERT_TRUE(arcbuild::readFile((sandbox / "inst.tsa").string(), b));
    ASSERT_GT(b.size(), 572u);
    EXPECT_EQ(le32(b, 0), 0xBE020477u);
    EXPECT_EQ(s16(b, 4), 4);
    EXPECT_EQ(le32(b, 536), 0u);
    EXPECT_EQ((b.size() - 572) % 512, 0u);
}

struct BadLine {
    const char* name;
    std::vector<std::string> args;
    int status;          // 2 for a usage error, 1 for a failure
    const char* message; // part of the message on stderr
};

// Test names only, in place of the raw bytes of the case.
void PrintTo(const BadLine& c, std::ostream* os) {
    *os << c.name;
}

class ArcbuildCliErrors : public ArcbuildCli, public ::testing::WithParamInterface<BadLine> {};

TEST_P(ArcbuildCliErrors, ExitsWithMessageAndWritesNothing) {
    makeInputs();
    sandbox.write("long.txt", std::string(32768, 's'));
    std::filesystem::create_directories(sandbox / "hollow");
    const ToolRun r = run(GetParam().args);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(sandbox / "o.exe"));
    Bytes after;
    ASSERT_TRUE(arcbuild::readFile((sandbox / "os2stub").string(), after));
    EXPECT_EQ(after, prefix);
}

const BadLine BAD_LINES[] = {
    {"NoArguments", {}, 2, "OUT"},
    {"NoPackage", {"o.exe", "--prefix", "os2stub"}, 2, "--package"},
    {"PackageCut", {"o.exe", "--package", "1", "App"}, 2, "INDEX NAME DIR"},
    {"IndexTooLarge", {"o.exe", "--package", "70000", "App", "app"}, 2, "70000"},
    {"IndexNotNumber", {"o.exe", "--package", "1x", "App", "app"}, 2, "1x"},
    {"IndexTwice",
     {"o.exe", "--package", "1", "A", "app", "--package", "1", "B", "inst"},
     2,
     "twice"},
    {"StoredFirst", {"o.exe", "--stored", "--package", "1", "App", "app"}, 2, "--stored"},
    {"UnknownOption", {"o.exe", "--frobnicate", "--package", "1", "App", "app"}, 2, "--frobnicate"},
    {"ValueMissing", {"o.exe", "--package", "1", "App", "app", "--script"}, 2, "--script"},
    {"JobsZero", {"o.exe", "-j", "0", "--package", "1", "App", "app"}, 2, "-j takes"},
    {"JobsNotNumber", {"o.exe", "-jx", "--package", "1", "App", "app"}, 2, "-j takes"},
    {"JobsMissing", {"o.exe", "--package", "1", "App", "app", "-j"}, 2, "'j'"},
    {"TwoOutputs", {"o.exe", "p.exe", "--package", "1", "App", "app"}, 2, "p.exe"},
    {"ReplaceWithoutPrefix", {"o.exe", "--replace", "--package", "1", "App", "app"}, 2, "--prefix"},
    {"MissingDirectory", {"o.exe", "--package", "1", "App", "nowhere"}, 1, "nowhere"},
    {"EmptyDirectory", {"o.exe", "--package", "1", "App", "hollow"}, 1, "no files"},
    {"MissingPrefix",
     {"o.exe", "--prefix", "absent", "--package", "1", "App", "app"},
     1,
     "arcbuild: absent: cannot be read (No such file or directory)"},
    {"MissingScript",
     {"o.exe", "--script", "absent", "--package", "1", "App", "app"},
     1,
     "arcbuild: absent: cannot be read"},
    {"ScriptTooLong",
     {"o.exe", "--script", "long.txt", "--package", "1", "App", "app"},
     1,
     "32767"},
    {"PackageNameTooLong", {"o.exe", "--package", "1", std::string(32, 'n'), "app"}, 1, "31"},
    {"OutputIsPrefix",
     {"os2stub", "--prefix", "os2stub", "--package", "1", "App", "app"},
     1,
     "prefix"},
};

INSTANTIATE_TEST_SUITE_P(Lines, ArcbuildCliErrors, ::testing::ValuesIn(BAD_LINES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
