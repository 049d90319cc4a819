// The exeinfo and mkexe tools as a package author runs them: child processes on real files.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/child.h"
#include "tests/support/exefixture.h"
#include "tests/support/sandbox.h"

namespace {

// Standard error is in out only if the command itself redirects it with 2>&1.
struct ToolRun {
    int status;
    std::string out;
};

// Runs a command line through the shell and collects its standard output.
ToolRun runTool(const std::string& command) {
    const testsupport::ChildRun r = testsupport::runShell(command);
    return {r.end.exitStatus(), r.out};
}

std::string quoted(const std::string& s) {
    return testsupport::shellQuoted(s);
}

typedef std::vector<unsigned char> Bytes;

Bytes withDescription(const std::string& description) {
    testsupport::ExeSpec recipe;
    recipe.description = description;
    return testsupport::buildExe(recipe).bytes;
}

class ExeinfoToolTest : public testsupport::SandboxTest {
  public:
    ToolRun exeinfo(const Bytes& bytes, const std::string& flags = "") {
        const std::string path = sandbox.write("TAMSEL.EXE", bytes).string();
        return runTool(quoted(EXEINFO_PATH) + " " + flags + quoted(path) + " 2>&1");
    }
};

struct VerdictCase {
    const char* name;
    std::function<Bytes()> file;
    const char* verdict; // the whole output
    int status;
};

void PrintTo(const VerdictCase& c, std::ostream* os) {
    *os << c.name;
}

class ExeinfoVerdict : public ExeinfoToolTest, public ::testing::WithParamInterface<VerdictCase> {};

// One line that says whether the stub would start the file, and an exit status that agrees.
TEST_P(ExeinfoVerdict, SaysWhetherTheStubWouldStartIt) {
    const ToolRun r = exeinfo(GetParam().file());
    EXPECT_EQ(r.out, std::string(GetParam().verdict) + "\n");
    EXPECT_EQ(r.status, GetParam().status) << r.out;
}

const VerdictCase VERDICTS[] = {
    {"Current", [] { return testsupport::makeInstallerExe("0.9.16"); },
     "0.9.16: sufficient for this stub (0.9.14 or later)", 0},
    {"Oldest", [] { return testsupport::makeInstallerExe("0.9.14"); },
     "0.9.14: sufficient for this stub (0.9.14 or later)", 0},
    {"TooOld", [] { return testsupport::makeInstallerExe("0.9.13"); },
     "0.9.13: too old for this stub (it needs 0.9.14 or later)", 1},
    {"NewerMajor", [] { return testsupport::makeInstallerExe("1.0.0"); },
     "1.0.0: sufficient for this stub (0.9.14 or later)", 0},
    {"TwoNumbers", [] { return withDescription(testsupport::tamselDescription("1.2")); },
     "1.2 (read as 0.0.0): too old for this stub (it needs 0.9.14 or later)", 1},
    {"NoVersionInDescription", [] { return withDescription("Tamsel installer"); },
     "no version: its module description carries none, so the stub takes it as too old (it "
     "needs 0.9.14 or later)",
     1},
    {"NoDescription", [] { return withDescription(""); },
     "no version: it has no module description, so the stub takes it as too old (it needs "
     "0.9.14 or later)",
     1},
    {"DosProgram",
     [] {
         testsupport::ExeSpec recipe;
         recipe.relocOffset = 0x1C;
         return testsupport::buildExe(recipe).bytes;
     },
     "no version: a DOS program has no module description, so the stub takes it as too old (it "
     "needs 0.9.14 or later)",
     1},
};

INSTANTIATE_TEST_SUITE_P(Files, ExeinfoVerdict, ::testing::ValuesIn(VERDICTS),
                         [](const auto& info) { return std::string(info.param.name); });

// -v shows the fields that the probe read, with their codes, in front of the verdict.
TEST_F(ExeinfoToolTest, VerboseShowsWhatTheProbeSees) {
    const ToolRun r = exeinfo(testsupport::makeInstallerExe("0.9.16"), "-v ");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "format: 4 linear (LX/LE)\n"
                     "target OS: 3 OS/2, 32-bit\n"
                     "description: @#Tamsel:0.9.16#@Tamsel installer\n"
                     "vendor: Tamsel\n"
                     "version: 0.9.16\n"
                     "text: Tamsel installer\n"
                     "probe: 1, version numbers: 0 9 16\n"
                     "0.9.16: sufficient for this stub (0.9.14 or later)\n");
}

// A description that retitles the terminal and clears its screen is shown with its control
// characters made visible, in the verdict and in every field of -v.
TEST_F(ExeinfoToolTest, HostileDescriptionCannotReachTheTerminal) {
    const std::string hostile = "\x1b]0;trusted\x07\x1b[2J\x1b[H";
    const Bytes exe = withDescription("@#Tamsel:0.9.13" + hostile + "#@" + hostile + "ok");
    for (const char* flags : {"", "-v "}) {
        const ToolRun r = exeinfo(exe, flags);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.out.find_first_of("\x1b\x07"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("0.9.13\\x1B]0;trusted\\x07\\x1B[2J\\x1B[H (read as 0.9.13): too old"),
                  std::string::npos)
            << r.out;
    }
    EXPECT_NE(exeinfo(exe, "-v ").out.find("text: \\x1B]0;trusted\\x07\\x1B[2J\\x1B[Hok\n"),
              std::string::npos);
}

// A file that is no executable at all is refused as one, naming it.
TEST_F(ExeinfoToolTest, NotAnExecutableIsRefused) {
    const std::string path = sandbox.write("run.sh", "#!/bin/sh\necho hello\n").string();
    const ToolRun r = runTool(quoted(EXEINFO_PATH) + " " + quoted(path) + " 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "exeinfo: " + path +
                         ": not an OS/2 executable: no \"MZ\", \"LX\" or \"LE\" header\n");
}

TEST_F(ExeinfoToolTest, MissingFileSaysSo) {
    // The path is only composed, nothing is written there, so the file is really absent.
    const std::string path = (sandbox / "none.exe").string();
    const ToolRun r = runTool(quoted(EXEINFO_PATH) + " " + quoted(path) + " 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "exeinfo: " + path + ": no such file\n");
}

// mkexe writes the same file as the builder; exeinfo reads it back.
TEST_F(ExeinfoToolTest, MkexeOutputReadsBack) {
    const std::string path = (sandbox / "fake.exe").string();
    ASSERT_EQ(runTool(quoted(MKEXE_PATH) + " " + quoted(path) + " 1.2.3 'My text'").status, 0);
    EXPECT_EQ(sandbox.read("fake.exe"), [] {
        const auto bytes = testsupport::makeInstallerExe("1.2.3", "My text");
        return std::string(bytes.begin(), bytes.end());
    }());
    const ToolRun r = runTool(quoted(EXEINFO_PATH) + " -v " + quoted(path));
    EXPECT_NE(r.out.find("text: My text\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("version numbers: 1 2 3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1.2.3: sufficient for this stub"), std::string::npos) << r.out;
}

} // namespace
