// The process entry and the driver: the start-up steps, the temporary directory, the choice
// between the installed and an unpacked installer, the error box and the exit status.
#include <gtest/gtest.h>

#include "tests/stub/driver_fixture.h"
#include "tests/stub/recording_platform_field.h"
#include "tests/stub/stub_fixtures.h"
#include "tests/support/exefixture.h"

namespace {

namespace fs = std::filesystem;
using recplat::calls;
using recplat::callsOf;
using recplat::fieldScript;
using recplat::indexOf;
using recplat::script;
using recplat::sessions;
using stubtest::installerPackage;
using stubtest::StubDriverTest;
using stubtest::writeArchive;

const std::string NO_INSTALLER = NO_INSTALLER_MESSAGE;

TEST_F(StubDriverTest, StubStartupRunsItsStepsInOrderAndShowsTheBoxAfterTheWindow) {
    EXPECT_EQ(stubMain(), 1);
    const std::vector<std::string>& c = calls();
    ASSERT_GE(c.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(c.begin(), c.begin() + 8),
              (std::vector<std::string>{
                  "HostCatchSignals", "WinInitialize 0", "WinCreateMsgQueue 0x11 0",
                  "DosGetInfoBlocks tib=null pib=set", "DosQueryModuleName 0x1234 260",
                  "DosScanEnv TMP", "DosScanEnv TEMP", "DosScanEnv TMPDIR"}));
    EXPECT_STREQ(stubPath, "C:\\DOWNLOADS\\PKG.EXE");
    EXPECT_EQ(std::vector<std::string>(c.end() - 3, c.end()),
              (std::vector<std::string>{"WinMessageBox parent=0x1 owner=0x1 text=" + NO_INSTALLER +
                                            " title=Tamsel: Error id=1 style=0x4040",
                                        "WinDestroyMsgQueue 0x12", "WinTerminate 0x11"}));
    int destroyed = indexOf("WinDestroyWindow");
    ASSERT_GE(destroyed, 0);
    EXPECT_LT(destroyed, indexOf("WinMessageBox"));
    EXPECT_TRUE(sessions().empty());
}

// The exit status tells what happened, whatever WinTerminate gives.
TEST_F(StubDriverTest, StubStartupExitStatusIsOneForAFailureOfItsOwn) {
    script().terminateResult = 7;
    EXPECT_EQ(stubMain(), 1);
}

TEST(StubExitStatus, IsTheInstallersResultCodeWhenAnExitStatusCanCarryIt) {
    EXPECT_EQ(exitStatusOf(0), 0);
    EXPECT_EQ(exitStatusOf(3), 3);
    EXPECT_EQ(exitStatusOf(128 + 9), 137); // the installer was killed
    EXPECT_EQ(exitStatusOf(255), 255);
    EXPECT_EQ(exitStatusOf(256), 1); // would read as 0: success
    EXPECT_EQ(exitStatusOf(0xFFFFFFFFu), 1);
}

// A run stopped by a signal shows no box and exits with 128 + its number.
TEST_F(StubDriverTest, StubStartupStoppedBySignalExitsWith128PlusItsNumber) {
    fieldScript().caughtSignal = 15;
    EXPECT_EQ(stubMain(), 128 + 15);
    EXPECT_TRUE(callsOf({"WinMessageBox", "DosStartSession"}).empty());
    EXPECT_EQ(callsOf({"WinTerminate"}).size(), 1u);
}

struct TempCase {
    const char* label;
    const char* tmp;
    const char* temp;
    const char* tmpdir;
    const char* hostDir; // below the sandbox: where the temporary directory lies
    const char* chosen;  // the temporary directory as the stub uses it
    bool fallback;       // taken from the platform, no variable naming one
};

void PrintTo(const TempCase& c, std::ostream* os) {
    *os << c.label;
}

class StubTempDirectory : public StubDriverTest, public ::testing::WithParamInterface<TempCase> {};

// The own executable holds a sufficient installer: it is unpacked into a private directory
// inside the chosen temporary directory, started from there, and removed with that directory
// after the session.
TEST_P(StubTempDirectory, UnpacksIntoTheChosenDirectory) {
    const TempCase& t = GetParam();
    useHostDrives();
    for (const char* dir : {"d/TEMP", "d/OTHER", "c/START/work", "d/work"}) {
        fs::create_directories(sandbox / dir);
    }
    ASSERT_TRUE(writeArchive(sandbox / "c" / "PKG.EXE", {installerPackage("0.9.16")},
                             arcbuild::Bytes(1000, 0x4D)));
    script().moduleName = "C:\\PKG.EXE";
    for (auto [name, value] : {std::pair{"TMP", t.tmp}, {"TEMP", t.temp}, {"TMPDIR", t.tmpdir}}) {
        if (value != nullptr) {
            script().env[name] = value;
        }
    }

    EXPECT_EQ(stubMain(), 0);

    EXPECT_TRUE(callsOf({"WinMessageBox"}).empty()) << errorMessage;
    ASSERT_EQ(sessions().size(), 1u);
    const std::string work = workDirectory(t.chosen);
    EXPECT_EQ(sessions()[0].pgmName, work + "\\TAMSEL.EXE");
    EXPECT_EQ(sessions()[0].pgmInputs, "-I -S C:\\PKG.EXE");
    // Deleted after the session: nothing of the installer is left, nor its directory.
    EXPECT_FALSE(fs::exists(sandbox / t.hostDir / workName()));
    for (const char* name : installerFiles) {
        EXPECT_FALSE(fs::exists(sandbox / t.hostDir / name)) << t.hostDir << " " << name;
    }
    int started = indexOf("DosStartSession");
    EXPECT_LT(indexOf("WinDestroyWindow"), started);
    EXPECT_GT(indexOf("HostRemovePrivateDir"), started);
    EXPECT_EQ(callsOf({"HostDefaultTempDir"}).size(), t.fallback ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StubTempDirectory,
    ::testing::Values(
        TempCase{"TrailingBackslash", "D:\\TEMP\\", nullptr, nullptr, "d/TEMP", "D:\\TEMP\\",
                 false},
        TempCase{"TmpBeforeTemp", "D:\\TEMP", "D:\\OTHER", "D:\\OTHER", "d/TEMP", "D:\\TEMP",
                 false},
        TempCase{"TempBeforeTmpdir", nullptr, "D:\\TEMP", "D:\\OTHER", "d/TEMP", "D:\\TEMP", false},
        TempCase{"Tmpdir", nullptr, nullptr, "D:\\OTHER", "d/OTHER", "D:\\OTHER", false},
        TempCase{"EmptyCountsAsUnset", "", "", "D:\\OTHER", "d/OTHER", "D:\\OTHER", false},
        // The double's fallback is "C:\\", as on OS/2.
        TempCase{"NoneGivesThePlatformsFallback", nullptr, nullptr, nullptr, "c", "C:\\", true},
        TempCase{"AllEmptyGiveThePlatformsFallback", "", "", "", "c", "C:\\", true},
        TempCase{"RelativeMadeAbsolute", "work", nullptr, nullptr, "c/START/work",
                 "C:\\START\\work", false},
        TempCase{"DriveRelativeMadeAbsolute", "d:work", nullptr, nullptr, "d/work", "D:\\work",
                 false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(StubDriverTest, StubStartupRefusesATemporaryDirectoryTooLong) {
    script().env["TMP"] = std::string(STUB_PATH_SIZE, 'T');
    EXPECT_EQ(stubMain(), 1);
    EXPECT_EQ(callsOf({"WinMessageBox"}).size(), 1u);
    EXPECT_EQ(std::string(errorMessage).rfind("The temporary directory's path is too long: ", 0),
              0u);
    EXPECT_TRUE(callsOf({"PrfQueryProfileString"}).empty());
}

// A path of the stub's own that does not fit: nothing is looked for or started, since the
// installer would be told to install nothing; the box says why.
TEST_F(StubDriverTest, AnOwnPathTooLongIsRefusedWithAMessage) {
    script().moduleName = "C:\\" + std::string(STUB_PATH_SIZE, 'P') + ".EXE";
    EXPECT_EQ(stubMain(), 1);
    EXPECT_EQ(callsOf({"WinMessageBox"}).size(), 1u);
    EXPECT_EQ(std::string(errorMessage).rfind("The path of this program is too long", 0), 0u)
        << errorMessage;
    EXPECT_TRUE(callsOf({"PrfQueryProfileString", "DosStartSession"}).empty());
}

struct InstalledCase {
    const char* version; // null: the installed TAMSEL.EXE cannot be read
    bool sufficient;
};

void PrintTo(const InstalledCase& c, std::ostream* os) {
    *os << (c.version ? c.version : "unreadable");
}

class StubInstalled : public StubDriverTest, public ::testing::WithParamInterface<InstalledCase> {};

// A recent installed installer starts after the package has been checked, with the window up
// for the time of the check only.
TEST_P(StubInstalled, StartsARecentInstalledInstallerAfterTheCheck) {
    script().profilePath = "C:\\TOOLS\\INST";
    script().pathAttributes["C:\\TOOLS\\INST"] = FILE_DIRECTORY;
    if (GetParam().version != nullptr) {
        script().files["C:\\TOOLS\\INST\\TAMSEL.EXE"] =
            testsupport::makeInstallerExe(GetParam().version);
    }
    int result = runStub("C:\\TEMP");
    if (GetParam().sufficient) {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(callsOf({"WinCreateStdWindow"}).size(), 1u);
        const std::vector<std::string> texts = callsOf({"WinSetWindowText"});
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find(PLEASE_WAIT_CHECKING), std::string::npos) << texts[0];
        EXPECT_LT(recplat::indexOf("WinDestroyWindow"), recplat::indexOf("DosStartSession"));
        ASSERT_EQ(sessions().size(), 1u);
        EXPECT_EQ(sessions()[0].pgmName, "C:\\TOOLS\\INST\\TAMSEL.EXE");
        EXPECT_EQ(sessions()[0].pgmInputs, "-I -dC:\\TOOLS\\INST C:\\DOWNLOADS\\PKG.EXE");
        EXPECT_TRUE(callsOf({"HostCreatePrivateDir", "HostRemovePrivateDir"}).empty());
    } else {
        // The unpack path runs, finds nothing here, and the window is gone again.
        EXPECT_EQ(result, 0);
        EXPECT_EQ(callsOf({"WinCreateStdWindow"}).size(), 1u);
        EXPECT_EQ(callsOf({"WinDestroyWindow"}).size(), 1u);
        EXPECT_EQ(std::string(errorMessage), NO_INSTALLER);
        EXPECT_TRUE(sessions().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, StubInstalled,
    ::testing::Values(InstalledCase{"0.9.14", true}, InstalledCase{"0.9.16", true},
                      InstalledCase{"0.10.0", true}, InstalledCase{"1.0.0", true},
                      InstalledCase{"0.9.13", false}, InstalledCase{"0.8.20", false},
                      InstalledCase{"0.9", false}, InstalledCase{nullptr, false}));

// An installed installer that others could have changed is neither probed nor started: the
// unpack path runs as though there were none.
TEST_F(StubDriverTest, AnInstalledInstallerThatFailsTheTrustRuleIsPassedOver) {
    script().profilePath = "C:\\TOOLS\\INST";
    script().pathAttributes["C:\\TOOLS\\INST"] = FILE_DIRECTORY;
    script().files["C:\\TOOLS\\INST\\TAMSEL.EXE"] = testsupport::makeInstallerExe("0.9.16");
    fieldScript().checkTrustedFileRc = ERROR_ACCESS_DENIED;
    EXPECT_EQ(runStub("C:\\TEMP"), 0);
    EXPECT_EQ(callsOf({"HostCheckTrustedFile"}).size(), 1u);
    EXPECT_TRUE(callsOf({"DosOpen"}).empty());
    EXPECT_EQ(callsOf({"WinCreateStdWindow"}).size(), 1u);
    EXPECT_TRUE(sessions().empty());
}

class StubUnpacked : public StubDriverTest {
  protected:
    void SetUp() override {
        StubDriverTest::SetUp();
        useHostDrives();
        fs::create_directories(sandbox / "d" / "TEMP");
        ASSERT_TRUE(writeArchive(sandbox / "c" / "PKG.EXE", {installerPackage("0.9.16")},
                                 arcbuild::Bytes(1000, 0x4D)));
        std::strcpy(stubPath, "C:\\PKG.EXE");
    }
};

// Nothing was started, so nothing holds the unpacked files: they go with their directory.
TEST_F(StubUnpacked, AFailedLaunchRemovesTheUnpackedInstaller) {
    script().startRc = ERROR_FILE_NOT_FOUND;
    EXPECT_EQ(runStub("D:\\TEMP"), 0);
    EXPECT_EQ(std::string(errorMessage), "Can't start Tamsel:\n" + workDirectory("D:\\TEMP") +
                                             "\\TAMSEL.EXE\nThe program is not there.");
    EXPECT_GT(indexOf("HostRemovePrivateDir"), indexOf("DosStartSession"));
    EXPECT_TRUE(fs::is_empty(sandbox / "d" / "TEMP"));
    EXPECT_LT(indexOf("WinDestroyWindow"), indexOf("DosStartSession"));
}

TEST_F(StubUnpacked, AFailedReprobeHasAMessageOfItsOwn) {
    const std::string program = workDirectory("D:\\TEMP") + "\\TAMSEL.EXE";
    script().files[program] = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'e', 'x', 'e'};
    EXPECT_EQ(runStub("D:\\TEMP"), 0);
    EXPECT_EQ(std::string(errorMessage),
              "The unpacked Tamsel program could not be read: " + program);
    EXPECT_TRUE(sessions().empty());
    // The unpacked files and their directory are gone again.
    EXPECT_TRUE(fs::is_empty(sandbox / "d" / "TEMP"));
    EXPECT_EQ(callsOf({"WinDestroyWindow"}).size(), 1u);
    EXPECT_LT(indexOf("HostRemovePrivateDir"), indexOf("WinDestroyWindow"));
}

} // namespace
