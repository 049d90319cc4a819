// The exeinfo and mkexe tools as a package author runs them: child processes on real files.
#include <gtest/gtest.h>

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

class ExeinfoToolTest : public testsupport::SandboxTest {};

// Vendor and version stand between @# and #@, parted by a colon, with the text behind them. The
// whole output is compared, so wording and line order both count.
TEST_F(ExeinfoToolTest, ShowsWhatTheProbeSees) {
    const std::string path =
        sandbox.write("TAMSEL.EXE", testsupport::makeInstallerExe("0.9.16")).string();
    const ToolRun r = runTool(quoted(EXEINFO_PATH) + " " + quoted(path));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "format: 4 linear (LX/LE)\n"
                     "target OS: 3 OS/2, 32-bit\n"
                     "description: @#Tamsel:0.9.16#@Tamsel installer\n"
                     "vendor: Tamsel\n"
                     "version: 0.9.16\n"
                     "text: Tamsel installer\n"
                     "probe: 1, version numbers: 0 9 16\n");
}

TEST_F(ExeinfoToolTest, DosExecutableHasNoDescription) {
    testsupport::ExeSpec recipe;
    // 0x1C puts the relocation table right behind the 28 bytes of the plain DOS header; the tool
    // must then report format 1.
    recipe.relocOffset = 0x1C;
    const std::string path = sandbox.write("old.exe", testsupport::buildExe(recipe).bytes).string();
    // Merging standard error lets one comparison cover the report and the message after it. Status
    // 1 is expected although the format lines were printed.
    const ToolRun r = runTool(quoted(EXEINFO_PATH) + " " + quoted(path) + " 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "format: 1 DOS\n"
                     "target OS: 1 DOS\n"
                     "probe: 0, version numbers: 0 0 0\n"
                     "exeinfo: " +
                         path + ": no module description: a DOS program has none\n");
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
    // Asserted, because the steps below need the file. The single quotes keep My text one argument
    // for the shell.
    ASSERT_EQ(runTool(quoted(MKEXE_PATH) + " " + quoted(path) + " 1.2.3 'My text'").status, 0);
    EXPECT_EQ(sandbox.read("fake.exe"), [] {
        const auto bytes = testsupport::makeInstallerExe("1.2.3", "My text");
        // Building the string from a range keeps zero bytes, which a C string would end at.
        return std::string(bytes.begin(), bytes.end());
    }());
    const ToolRun r = runTool(quoted(EXEINFO_PATH) + " " + quoted(path));
    EXPECT_NE(r.out.find("text: My text\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("version numbers: 1 2 3\n"), std::string::npos) << r.out;
}

} // namespace
