// arcbuild's checks before it writes: each refusal names the offending file or package and
// leaves no output behind; each warning lets the build go on, and --werror turns it into a
// refusal that leaves nothing behind either.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/exefixture.h"
#include "tests/support/sandbox.h"
#include "tests/tools/bytes.h"
#include "tests/tools/tool_run.h"

namespace {

using tooltest::ToolRun;

// One row of a test table: setUp fills the sandbox, args complete the command line, and message
// needs only to occur somewhere in the error output, so a row may leave out the start or the end
// of the full line.
struct Check {
    const char* name;
    std::function<void(const testsupport::Sandbox&)> setUp;
    std::vector<std::string> args; // behind "o.tsa"
    const char* message;           // on standard error
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of a dump
// of the struct's bytes.
void PrintTo(const Check& c, std::ostream* os) {
    *os << c.name;
}

class ArcbuildChecks : public testsupport::SandboxTest,
                       public ::testing::WithParamInterface<Check> {
  protected:
    // The row's files must exist before the tool starts, so setUp runs first. The tool runs in the
    // sandbox, which is why the rows can use relative paths. Extra options go last: the Colon row
    // with one extra would run as o.tsa --package 1 App app --werror.
    ToolRun build(std::vector<std::string> extra = {}) {
        GetParam().setUp(sandbox);
        std::vector<std::string> args{"o.tsa"};
        args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
        args.insert(args.end(), extra.begin(), extra.end());
        return tooltest::runTool(ARCBUILD_PATH, args, sandbox.path().string());
    }

    // Neither the output nor a temporary of it is left.
    void expectNothingWritten() {
        // The search is for a substring, so a leftover whose name merely contains o.tsa fails the
        // test as well. No row may therefore create an input with such a name.
        for (const std::string& entry : sandbox.listing())
            EXPECT_EQ(entry.find("o.tsa"), std::string::npos) << entry;
    }
};

void installer(const testsupport::Sandbox& s, const char* version) {
    s.write("inst/tamsel.exe", testsupport::makeInstallerExe(version));
}

// Refusals and Warnings are separate classes because GoogleTest ties a table to a suite: each
// table then runs only through the tests written for it.
class Refusals : public ArcbuildChecks {};

TEST_P(Refusals, NameTheOffenderAndWriteNothing) {
    const ToolRun r = build();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    expectNothingWritten();
}

// Apart from its one defect each row should be buildable, since the test looks for one message.
// PathTooLong exceeds the limit only by the sum: the target path has 3 + 215 + 1 = 219 bytes and
// the name 40 + 4 = 44, together 263 against 255, though either alone would fit.
const Check REFUSALS[] = {
    {"Colon",
     [](const auto& s) { s.write("app/a:b.txt", "x"); },
     {"--package", "1", "App", "app"},
     "arcbuild: a:b.txt (package 1): name holds a \":\""},
    {"CaseTwins",
     [](const auto& s) {
         // Both files can exist only on a case-sensitive file system. The message takes README.TXT
         // as the earlier one, which agrees with byte order, where E (0x45) comes before e (0x65).
         s.write("app/README.TXT", "one");
         s.write("app/Readme.txt", "two");
     },
     {"--package", "1", "App", "app"},
     "arcbuild: Readme.txt (package 1): differs only in case from README.TXT"},
    {"CaseTwinsInDirectories",
     [](const auto& s) {
         // Directory and file name both differ in case here, so the comparison has to cover the
         // whole stored path and not just its last component.
         s.write("app/Doc/a.txt", "one");
         s.write("app/doc/A.TXT", "two");
     },
     {"--package", "1", "App", "app"},
     "doc\\A.TXT (package 1): differs only in case from Doc\\a.txt"},
    {"EmptyPackageName",
     [](const auto& s) { s.write("app/a.txt", "x"); },
     {"--package", "1", "", "app"},
     "arcbuild: package 1: empty package name"},
    {"PathTooLong",
     [](const auto& s) { s.write("app/" + std::string(40, 'n') + ".txt", "x"); },
     {"--target-path", "C:\\" + std::string(215, 'd') + "\\", "--package", "1", "App", "app"},
     "path longer than 255 bytes with the target path"},
    {"InstallerWithTargetPath",
     [](const auto& s) { installer(s, "0.9.16"); },
     {"--target-path", "C:\\APPS\\", "--package", "30000", "Tamsel", "inst"},
     "arcbuild: package 30000: the stub takes no installer from an archive with a target path"},
    {"PrefixCarriesAnArchive",
     [](const auto& s) {
         // The prefix is made in-process: an executable with an archive already built onto it,
         // saved as setup.exe for the tool to refuse.
         s.write("app/a.txt", "x");
         arcbuild::ArchiveSpec old;
         old.packages.push_back({1, "Old", {{"old.txt", arctest::bytesOf("old")}}});
         arcbuild::Bytes out;
         // ASSERT_TRUE can stand here because the lambda returns void. If the build fails, the
         // failure is recorded and the lambda ends before setup.exe is written.
         ASSERT_TRUE(arcbuild::build(old, testsupport::makeInstallerExe("0.9.16", "stub"), out,
                                     nullptr, nullptr));
         s.write("setup.exe", std::vector<unsigned char>(out.begin(), out.end()));
     },
     {"--prefix", "setup.exe", "--package", "1", "App", "app"},
     "arcbuild: setup.exe: carries an archive already"},
};

// The row's name becomes part of the test's name, so it must be unique within the table and hold
// only letters and digits.
INSTANTIATE_TEST_SUITE_P(Arcbuild, Refusals, ::testing::ValuesIn(REFUSALS),
                         [](const auto& info) { return std::string(info.param.name); });

class Warnings : public ArcbuildChecks {};

// Every row of WARNINGS runs twice, here and again with --werror, each time in a fresh fixture.
TEST_P(Warnings, LetTheBuildGoOn) {
    const ToolRun r = build();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(sandbox / "o.tsa"));
}

TEST_P(Warnings, RefuseWithWerror) {
    // The same warning must still be printed under --werror; the refusal is added to it and does
    // not replace it.
    const ToolRun r = build({"--werror"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("with --werror"), std::string::npos) << r.err;
    expectNothingWritten();
}

// OldInstaller uses 0.9.13, just below the limit; SoundInstallerPackageIsQuiet uses 0.9.14 and
// expects silence, so the two together pin the boundary. InstallerWithoutVersion writes its file
// in upper case, so the program must be recognised whatever its case.
const Check WARNINGS[] = {
    {"NonAsciiName",
     [](const auto& s) { s.write("app/caf\xc3\xa9.txt", "x"); },
     {"--package", "1", "App", "app"},
     "caf\xc3\xa9.txt (package 1): warning: name holds bytes outside ASCII: stored as they "
     "stand, in this machine's encoding, which OS/2 shows as other characters; --codepage N"},
    {"NoInstallerProgram",
     [](const auto& s) { s.write("inst/tsartl.dll", "runtime"); },
     {"--package", "30000", "Tamsel", "inst"},
     "arcbuild: package 30000: warning: has no tamsel.exe"},
    {"OldInstaller",
     [](const auto& s) { installer(s, "0.9.13"); },
     {"--package", "30000", "Tamsel", "inst"},
     "tamsel.exe (package 30000): warning: installer version 0.9.13 is older than 0.9.14"},
    {"InstallerWithoutVersion",
     [](const auto& s) { s.write("inst/TAMSEL.EXE", "not an executable"); },
     {"--package", "30000", "Tamsel", "inst"},
     "TAMSEL.EXE (package 30000): warning: no build-level version can be read"},
    {"OtherFileBesideTheInstaller",
     [](const auto& s) {
         // A sound, recent installer is put in first, so that notes.txt is the only thing left to
         // warn about.
         installer(s, "0.9.16");
         s.write("inst/notes.txt", "x");
     },
     {"--package", "30000", "Tamsel", "inst"},
     "notes.txt (package 30000): warning: not one of the installer's files"},
};

INSTANTIATE_TEST_SUITE_P(Arcbuild, Warnings, ::testing::ValuesIn(WARNINGS),
                         [](const auto& info) { return std::string(info.param.name); });

class ArcbuildWrites : public testsupport::SandboxTest {
  protected:
    // Unlike build() above, this adds nothing to the command line: args must start with the
    // output's name.
    ToolRun run(const std::vector<std::string>& args) {
        return tooltest::runTool(ARCBUILD_PATH, args, sandbox.path().string());
    }
};

// A whole tree beside the installer names a few files and counts the rest, so that the
// warnings stay readable.
TEST_F(ArcbuildWrites, ManyFilesBesideTheInstallerAreCountedNotListed) {
    // Five foreign files are written: three are to be named one by one and the other two only
    // counted.
    installer(sandbox, "0.9.16");
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"})
        sandbox.write(std::string("inst/") + name, "x");
    const ToolRun r = run({"o.tsa", "--package", "30000", "Tamsel", "inst"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::size_t named = 0;
    // Steps through the occurrences by searching again one character behind the last hit. The
    // summary line words it differently ("not the installer's own"), so it does not add to the
    // three.
    for (std::size_t at = r.err.find("not one of the installer's files"); at != std::string::npos;
         at = r.err.find("not one of the installer's files", at + 1))
        ++named;
    EXPECT_EQ(named, 3u) << r.err;
    EXPECT_NE(r.err.find("package 30000: warning: 2 more files that are not the installer's own"),
              std::string::npos)
        << r.err;
}

// A sound installer package draws no remark at all, in upper case as in lower.
TEST_F(ArcbuildWrites, SoundInstallerPackageIsQuiet) {
    // The names mix upper, lower and mixed case, and the version is the oldest that draws no
    // warning. With -q, standard output must be empty too.
    sandbox.write("inst/TAMSEL.EXE", testsupport::makeInstallerExe("0.9.14"));
    sandbox.write("inst/tsartl.dll", "runtime");
    sandbox.write("inst/Tamsel.Hlp", "help");
    sandbox.write("inst/tamsel.tmf", "messages");
    const ToolRun r = run({"o.tsa", "-q", "--package", "30000", "Tamsel", "inst"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// On a terminal one updating line shows the package and the bytes done; -q keeps it away.
TEST_F(ArcbuildWrites, ProgressLineOnlyOnATerminal) {
    // 5000 / 1024 is 4.88, shown as 4.9 KiB. The expected text starts with a carriage return,
    // which takes the cursor back so that the line is overwritten in place.
    sandbox.write("app/a.bin", std::vector<unsigned char>(5000, 'a'));
    const ToolRun shown = tooltest::runOnTerminal(
        ARCBUILD_PATH, {"o.tsa", "--package", "1", "App", "app"}, sandbox.path().string());
    EXPECT_EQ(shown.status, 0) << shown.out;
    EXPECT_NE(shown.out.find("\rpackage 1 App: 4.9 KiB of 4.9 KiB"), std::string::npos)
        << shown.out;
    // A different output name keeps this run from meeting the o.tsa of the first.
    const ToolRun quiet = tooltest::runOnTerminal(
        ARCBUILD_PATH, {"p.tsa", "-q", "--package", "1", "App", "app"}, sandbox.path().string());
    EXPECT_EQ(quiet.status, 0) << quiet.out;
    EXPECT_EQ(quiet.out, "");
}

TEST_F(ArcbuildWrites, ScriptWithBareLineFeedsIsStoredWithCrLf) {
    sandbox.write("app/a.txt", "x");
    // The input mixes both kinds of line end: the first and third are bare and gain a CR, while
    // the second is CR LF already and must not get a second CR.
    sandbox.write("script.txt", "<HEAD>\n</HEAD>\r\n\n");
    const ToolRun r = run({"o.tsa", "--script", "script.txt", "--package", "1", "App", "app"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("arcbuild: script.txt: bare LF line ends converted to CR LF"),
              std::string::npos)
        << r.err;
    arcbuild::Bytes b, script;
    ASSERT_TRUE(arcbuild::readFile((sandbox / "o.tsa").string(), b));
    const std::string want = "<HEAD>\r\n</HEAD>\r\n\r\n";
    // The compressed length comes from the 16-bit field at 526 and the stream starts at 572.
    // bunzip() fails unless exactly want.size() bytes come out, here 8 + 9 + 2 = 19.
    ASSERT_TRUE(arctest::bunzip(b, 572, arctest::le16(b, 526), want.size(), script));
    EXPECT_EQ(std::string(script.begin(), script.end()), want);
}

// --replace strips the archive a prefix carries: the result is what the bare executable
// gives, and the prefix itself stays as it was.
TEST_F(ArcbuildWrites, ReplaceStripsTheCarriedArchive) {
    sandbox.write("app/a.txt", "new");
    sandbox.write("old/b.txt", "old");
    sandbox.write("stub.exe", testsupport::makeInstallerExe("0.9.16", "stub"));
    // first.exe carries the old package and bare.exe the new one, both on the same stub. Replacing
    // the archive in first.exe must then give bare.exe byte for byte, which also requires that
    // equal input builds equal output.
    ASSERT_EQ(run({"first.exe", "--prefix", "stub.exe", "--package", "1", "Old", "old"}).status, 0);
    ASSERT_EQ(run({"bare.exe", "--prefix", "stub.exe", "--package", "1", "App", "app"}).status, 0);
    // Read before the --replace run, so that a change to the prefix would show in the last
    // comparison.
    const std::string first = sandbox.read("first.exe");
    const ToolRun r =
        run({"again.exe", "--prefix", "first.exe", "--replace", "--package", "1", "App", "app"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sandbox.read("again.exe"), sandbox.read("bare.exe"));
    EXPECT_EQ(sandbox.read("first.exe"), first);
}

} // namespace
