// End to end: real os2stub packages started as processes, with the installer stand-in in place
// of the installer. A run whose installer ran exits with the installer's code (the stand-in's
// is 0); the stub's own failures exit with 1.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include <unistd.h>

#include "tests/stub/e2e_support.h"
#include "tests/support/exefixture.h"

namespace {

namespace fs = std::filesystem;
using stubtest::appPackage;
using stubtest::contains;
using stubtest::INSTALLER_FILE_NAMES;
using stubtest::installerPackage;
using stubtest::NO_INSTALLER_MESSAGE;
using stubtest::StubEndToEnd;
using stubtest::writeArchive;

const std::string PLEASE_WAIT = "Please wait while Tamsel unpacks itself...";

// The same path, also when the file is gone by now.
bool same(const std::string& a, const fs::path& b) {
    return fs::weakly_canonical(a) == fs::weakly_canonical(b);
}

TEST_F(StubEndToEnd, ARecentInstalledInstallerIsStartedAndWaitedFor) {
    fs::path installed = sandbox / "inst";
    installInstaller(installed, "0.9.16");
    fs::path package =
        makePackage(startDir / "PKG.EXE", {installerPackage("0.9.16"), appPackage(1)});
    env["STANDIN_SLEEP_MS"] = "300";

    stubtest::StubRun r = run(package);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors.find(PLEASE_WAIT), std::string::npos) << r.errors;
    // The stand-in writes its record after its sleep: a record proves the stub waited.
    auto rec = records();
    ASSERT_EQ(rec.size(), 1u) << r.errors;
    EXPECT_TRUE(same(rec[0].program, installed / "TAMSEL.EXE")) << rec[0].program;
    EXPECT_EQ(rec[0].args,
              (std::vector<std::string>{"-I", "-d" + installed.string(), package.string()}));
    ASSERT_TRUE(rec[0].beginLibpath.has_value());
    EXPECT_EQ(rec[0].beginLibpath->rfind(installed.string(), 0), 0u) << *rec[0].beginLibpath;
    EXPECT_TRUE(fs::is_empty(tempDir));
    EXPECT_EQ(names(installed), (std::vector<std::string>{"TAMSEL.EXE", "tsartl.dll"}));
}

class StubEndToEndOldInstalled : public StubEndToEnd,
                                 public ::testing::WithParamInterface<const char*> {};

TEST_P(StubEndToEndOldInstalled, UnpacksRunsAndRemovesTheOwnInstaller) {
    fs::path installed = sandbox / "inst";
    installInstaller(installed, GetParam());
    fs::path package =
        makePackage(startDir / "PKG.EXE", {appPackage(1), installerPackage("0.9.16")});
    env["STANDIN_SLEEP_MS"] = "300";

    stubtest::StubRun r = run(package);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, PLEASE_WAIT + "\n");
    auto rec = records();
    ASSERT_EQ(rec.size(), 1u) << r.errors;
    // Started from a private directory inside the temporary one, which was also current.
    EXPECT_TRUE(inWorkDirectory(rec[0].program, tempDir)) << rec[0].program;
    EXPECT_EQ(fs::path(rec[0].program).filename(), "tamsel.exe");
    EXPECT_EQ(rec[0].args,
              (std::vector<std::string>{"-I", "-S", "-d" + installed.string(), package.string()}));
    EXPECT_TRUE(same(rec[0].cwd, fs::path(rec[0].program).parent_path())) << rec[0].cwd;
    // The program and its library path reach the installer through the held directory.
    EXPECT_EQ(rec[0].given.rfind("/proc/self/fd/", 0), 0u) << rec[0].given;
    ASSERT_TRUE(rec[0].beginLibpath.has_value());
    EXPECT_TRUE(same(*rec[0].beginLibpath, fs::path(rec[0].program).parent_path()))
        << *rec[0].beginLibpath;
    EXPECT_EQ(rec[0].beside, INSTALLER_FILE_NAMES); // there while it ran...
    EXPECT_TRUE(fs::is_empty(tempDir));             // ...and gone with their directory
    EXPECT_EQ(names(installed), (std::vector<std::string>{"TAMSEL.EXE", "tsartl.dll"}));
}

INSTANTIATE_TEST_SUITE_P(Versions, StubEndToEndOldInstalled, ::testing::Values("0.9.13", "0.8.20"));

TEST_F(StubEndToEnd, WithoutAnInstallerInItsArchiveTheStartDirectoryIsSearched) {
    fs::path package = makePackage(startDir / "PKG.EXE", {appPackage(1), appPackage(2)});
    sandbox.write("start/a.tsa", "no archive");
    ASSERT_TRUE(writeArchive(startDir / "b.tsa", {installerPackage("0.9.13", "from-old.txt")}));
    makePackage(startDir / "tamsel-0.9.16.exe", {installerPackage("0.9.16", "from-exe.txt")});

    stubtest::StubRun r = run(package);

    EXPECT_EQ(r.status, 0);
    auto rec = records();
    ASSERT_EQ(rec.size(), 1u) << r.errors;
    // The archive to install is the stub itself, not the distribution the installer came from.
    EXPECT_EQ(rec[0].args, (std::vector<std::string>{"-I", "-S", package.string()}));
    // b.tsa was unpacked, found too old and removed with its directory, all of it; the search
    // went on to the distribution, whose installer ran with nothing of b.tsa beside it.
    EXPECT_FALSE(contains(rec[0].beside, "from-old.txt"));
    EXPECT_TRUE(contains(rec[0].beside, "from-exe.txt"));
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
}

TEST_F(StubEndToEnd, ATsaFileComesBeforeAnInstallerDistribution) {
    fs::path package = makePackage(startDir / "PKG.EXE", {appPackage(1)});
    makePackage(startDir / "tamsel-1.exe", {installerPackage("0.9.16", "from-exe.txt")});
    ASSERT_TRUE(writeArchive(startDir / "z.tsa", {installerPackage("0.9.14", "from-tsa.txt")}));

    stubtest::StubRun r = run(package);

    EXPECT_EQ(r.status, 0);
    auto rec = records();
    ASSERT_EQ(rec.size(), 1u) << r.errors;
    EXPECT_TRUE(contains(rec[0].beside, "from-tsa.txt"));
    EXPECT_FALSE(contains(rec[0].beside, "from-exe.txt"));
}

TEST_F(StubEndToEnd, NoCandidateShowsTheNoInstallerMessageAfterTheWindow) {
    fs::path package = makePackage(startDir / "PKG.EXE", {appPackage(1)});
    stubtest::StubRun r = run(package);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, PLEASE_WAIT + "\nTamsel: Error\n" + NO_INSTALLER_MESSAGE + "\n");
    EXPECT_FALSE(fs::exists(sandbox / "record.txt"));
}

TEST_F(StubEndToEnd, AMissingTemporaryDirectoryGivesNoPlaceToUnpack) {
    fs::path package = makePackage(startDir / "PKG.EXE", {installerPackage("0.9.16")});
    env["TMP"] = (sandbox / "missing").string();
    stubtest::StubRun r = run(package);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, PLEASE_WAIT +
                            "\nTamsel: Error\nCan't create a directory for unpacking Tamsel in the "
                            "temporary directory:\n" +
                            (sandbox / "missing").string() + "\nIt does not exist as spelled.\n");
    EXPECT_FALSE(fs::exists(sandbox / "missing"));
    EXPECT_FALSE(fs::exists(sandbox / "record.txt"));
}

// A relative name is shown as the user gave it: no drive letter in front of it, and no second
// kind of separator.
TEST_F(StubEndToEnd, ARelativeTemporaryDirectoryIsNamedAsGiven) {
    fs::path package = makePackage(startDir / "PKG.EXE", {installerPackage("0.9.16")});
    env["TMP"] = "~/tmp";
    stubtest::StubRun r = run(package);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, PLEASE_WAIT +
                            "\nTamsel: Error\nCan't create a directory for unpacking Tamsel in the "
                            "temporary directory:\n~/tmp\nIt does not exist as spelled.\n");
    EXPECT_FALSE(fs::exists(sandbox / "record.txt"));
}

// Nothing was started, so nothing holds the unpacked files: the private directory goes.
TEST_F(StubEndToEnd, AFailedStartIsReportedAndLeavesNothing) {
    fs::path package = makePackage(startDir / "PKG.EXE", {installerPackage("0.9.16")});
    env["OS2_LX_LOADER"] = (sandbox / "no-such-loader").string();
    stubtest::StubRun r = run(package);
    EXPECT_EQ(r.status, 1);
    // One kind of separator, and the cause on a line of its own.
    const std::regex box("Tamsel: Error\nCan't start Tamsel:\n" + tempDir.string() +
                         "/TSL[0-9A-F]{8}/TAMSEL.EXE\nOS2_LX_LOADER names " +
                         (sandbox / "no-such-loader").string() +
                         ", which is not an executable file; set it to the program that runs "
                         "OS/2 programs.\n");
    EXPECT_TRUE(std::regex_search(r.errors, box)) << r.errors;
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
}

// With no loader configured, the box says so and how to configure one.
TEST_F(StubEndToEnd, AFailedStartWithoutALoaderSaysHowToConfigureOne) {
    fs::path package = makePackage(startDir / "PKG.EXE", {installerPackage("0.9.16")});
    env["OS2_LX_LOADER"] = "";
    stubtest::StubRun r = run(package);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("/TAMSEL.EXE\nNo loader for OS/2 programs is configured on this "
                            "system: set OS2_LX_LOADER to the program that runs them.\n"),
              std::string::npos)
        << r.errors;
}

TEST_F(StubEndToEnd, AStubPathWithABlankIsOneArgument) {
    startDir = sandbox / "my files";
    fs::path package = makePackage(startDir / "PKG.EXE", {installerPackage("0.9.16")});
    stubtest::StubRun r = run(package);
    EXPECT_EQ(r.status, 0);
    auto rec = records();
    ASSERT_EQ(rec.size(), 1u) << r.errors;
    EXPECT_EQ(rec[0].args, (std::vector<std::string>{"-I", "-S", package.string()}));
}

// The first stub's installer holds the termination queue until the test lets it go; the second
// stub, started meanwhile, cannot create the queue.
TEST_F(StubEndToEnd, TwoStubsAtOnceTheSecondCannotStart) {
    useLoaderScript("touch \"$GATE_DIR/started\"\n"
                    "while [ ! -e \"$GATE_DIR/release\" ]; do sleep 0.05; done\n");
    fs::path package = makePackage(startDir / "PKG.EXE", {installerPackage("0.9.16")});
    pid_t first = start(package, "first");
    // Until the first installer runs, or the first stub has given up with its error box.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(sandbox / "started") &&
           sandbox.read("first.stderr").find("Error") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(fs::exists(sandbox / "started")); // go on regardless, so the first is released

    // The second stub shares the temporary directory, where the first one's directory is.
    auto firstWork = workDirectories(tempDir);
    env["OS2_LX_LOADER"] = STANDIN_EXE;
    stubtest::StubRun second = finish(start(package, "second"), "second");
    auto afterSecond = workDirectories(tempDir);
    std::ofstream(sandbox / "release").close();
    stubtest::StubRun firstRun = finish(first, "first");

    EXPECT_EQ(second.status, 1);
    const std::regex box("Can't start Tamsel:\n" + tempDir.string() +
                         "/TSL[0-9A-F]{8}/TAMSEL.EXE\nAnother Tamsel started by a package of "
                         "yours is still running");
    EXPECT_TRUE(std::regex_search(second.errors, box)) << second.errors;
    // The second stub leaves nothing behind, and the first one's directory as it was.
    ASSERT_EQ(firstWork.size(), 1u);
    EXPECT_EQ(afterSecond, firstWork);
    EXPECT_EQ(firstRun.status, 0);
    EXPECT_EQ(records().size(), 1u); // the first stub's installer alone ran
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
}

// Another user's programs in the shared temporary directory, under the installer's name in
// both spellings and recent enough to be accepted: neither is probed or started, and both stay
// as they were.
TEST_F(StubEndToEnd, InstallersPlantedInTheTemporaryDirectoryAreNeverRun) {
    const arcbuild::Bytes planted = testsupport::makeInstallerExe("0.9.16");
    const std::string plantedText(planted.begin(), planted.end());
    for (const char* name : {"TAMSEL.EXE", "tamsel.exe"}) {
        sandbox.write(std::string("tmp/") + name, planted);
    }
    fs::path package = makePackage(startDir / "PKG.EXE", {installerPackage("0.9.16")});

    stubtest::StubRun r = run(package);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, PLEASE_WAIT + "\n");
    auto rec = records();
    ASSERT_EQ(rec.size(), 1u) << r.errors; // one program ran: the unpacked one
    EXPECT_TRUE(inWorkDirectory(rec[0].program, tempDir)) << rec[0].program;
    EXPECT_EQ(rec[0].beside, INSTALLER_FILE_NAMES);
    EXPECT_EQ(names(tempDir), (std::vector<std::string>{"TAMSEL.EXE", "tamsel.exe"}));
    EXPECT_EQ(sandbox.read("tmp/TAMSEL.EXE"), plantedText);
    EXPECT_EQ(sandbox.read("tmp/tamsel.exe"), plantedText);
}

// The installer's loader looks at its working directory, the private one, while it runs.
TEST_F(StubEndToEnd, TheUnpackDirectoryIsTheOwnersAloneWhileTheInstallerRuns) {
    useLoaderScript("stat -c '%a %u' . > \"$GATE_DIR/mode\"\n"
                    "pwd -P > \"$GATE_DIR/where\"\n");
    fs::path package = makePackage(startDir / "PKG.EXE", {installerPackage("0.9.16")});

    stubtest::StubRun r = run(package);

    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(records().size(), 1u) << r.errors;
    EXPECT_EQ(sandbox.read("mode"), "700 " + std::to_string(::geteuid()) + "\n");
    std::string where = sandbox.read("where");
    ASSERT_FALSE(where.empty());
    where.pop_back();
    EXPECT_TRUE(inWorkDirectory(where + "/x", tempDir)) << where;
    EXPECT_TRUE(fs::is_empty(tempDir));
}

} // namespace
