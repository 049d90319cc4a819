// The search for an archive holding the installer, with real archives in the sandbox under the
// real archive reader and probe, and the double answering for the file system.
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "exeprobe/exeprobe.h"
#include "tests/stub/driver_fixture.h"
#include "tests/stub/stub_fixtures.h"
#include "tests/support/fdcount.h"

namespace {

namespace fs = std::filesystem;
using recplat::callsOf;
using recplat::script;
using stubtest::appPackage;
using stubtest::installerPackage;
using stubtest::writeArchive;

const std::string NO_INSTALLER =
    "No sufficient Tamsel was found on your system or in the archive to be able to install. "
    "Please install a recent Tamsel separately. Tamsel is available from " OS2STUB_WEB_ADDRESS ".";

const arcbuild::Bytes EXE_PREFIX(3000, 0x5A);

class StubSearch : public stubtest::StubDriverTest {
  protected:
    void SetUp() override {
        StubDriverTest::SetUp();
        useHostDrives();
        fs::create_directories(sandbox / "d" / "TEMP");
        std::strcpy(stubPath, "C:\\PKG.EXE");
    }
    fs::path temp() const { return sandbox / "d" / "TEMP"; }
    fs::path start() const { return sandbox / "c" / "START"; }
    std::vector<std::string> tempListing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(temp())) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

const std::vector<std::string> INSTALLER_NAMES = {"tamsel.exe", "tamsel.hlp", "tamsel.tmf",
                                                  "tsartl.dll"};

TEST_F(StubSearch, TheOwnExecutableComesFirst) {
    ASSERT_TRUE(writeArchive(sandbox / "c" / "PKG.EXE", {appPackage(1), installerPackage("0.9.16")},
                             EXE_PREFIX));
    EXPECT_EQ(findAndUnpackInstaller("D:\\TEMP"), 1);
    EXPECT_EQ(tempListing(), INSTALLER_NAMES);
    EXPECT_TRUE(callsOf({"DosFindFirst"}).empty());
    EXPECT_EQ(callsOf({"DosSetDefaultDisk", "DosSetCurrentDir"}),
              (std::vector<std::string>{"DosSetDefaultDisk 4", "DosSetCurrentDir D:\\TEMP"}));
    EXPECT_STREQ(errorMessage, "");
}

TEST_F(StubSearch, TriesTsaThenExeFilesOfTheStartDirectoryInTheirOrder) {
    ASSERT_TRUE(writeArchive(sandbox / "c" / "PKG.EXE", {appPackage(1)}, EXE_PREFIX));
    std::ofstream(start() / "bad.tsa") << "not an archive at all";
    ASSERT_TRUE(writeArchive(start() / "old.tsa", {installerPackage("0.9.13")}));
    ASSERT_TRUE(writeArchive(start() / "tamsel-2.exe", {installerPackage("0.9.16")}, EXE_PREFIX));
    script().finds["C:\\START\\*.tsa"] = {"bad.tsa", "old.tsa"};
    script().finds["C:\\START\\tamsel-*.exe"] = {"tamsel-2.exe"};

    EXPECT_EQ(findAndUnpackInstaller("D:\\TEMP"), 1);

    EXPECT_EQ(callsOf({"DosFindFirst", "DosFindNext", "DosFindClose"}),
              (std::vector<std::string>{
                  "DosFindFirst C:\\START\\*.tsa hdir=0xffffffff attr=0x0 cb=" +
                      std::to_string(sizeof(FILEFINDBUF3)) + " count=1 level=1",
                  "DosFindNext hdir=0x40 cb=" + std::to_string(sizeof(FILEFINDBUF3)) + " count=1",
                  "DosFindNext hdir=0x40 cb=" + std::to_string(sizeof(FILEFINDBUF3)) + " count=1",
                  "DosFindClose hdir=0x40",
                  "DosFindFirst C:\\START\\tamsel-*.exe hdir=0xffffffff attr=0x0 cb=" +
                      std::to_string(sizeof(FILEFINDBUF3)) + " count=1 level=1",
                  "DosFindClose hdir=0x41",
              }));
    // Opened: the own executable (no package 30000), old.tsa and tamsel-2.exe; bad.tsa is not.
    EXPECT_EQ(callsOf({"DosSetCurrentDir"}).size(), 3u);
    // old.tsa's installer was too old: its files went, the last, absent one failing harmlessly.
    EXPECT_EQ(callsOf({"DosDelete"}), (std::vector<std::string>{"DosDelete D:\\TEMP\\tamsel.exe",
                                                                "DosDelete D:\\TEMP\\tsartl.dll",
                                                                "DosDelete D:\\TEMP\\tamsel.hlp",
                                                                "DosDelete D:\\TEMP\\tamsel.tmf",
                                                                "DosDelete D:\\TEMP\\tamsel.ini"}));
    // A candidate's message stays when a later one succeeds.
    EXPECT_STREQ(errorMessage, "Tamsel package is too old: at least 0.9.14 is required");
    EXPECT_EQ(tempListing(), INSTALLER_NAMES);
    std::int32_t major, minor, revision;
    ASSERT_EQ(probeExeVersion("D:\\TEMP\\TAMSEL.EXE", &major, &minor, &revision), 1);
    EXPECT_EQ(revision, 16);
}

TEST_F(StubSearch, NothingFoundGivesTheNoInstallerMessage) {
    EXPECT_EQ(findAndUnpackInstaller("D:\\TEMP"), 0);
    EXPECT_EQ(std::string(errorMessage), NO_INSTALLER);
    // The search handle is closed also when nothing matched.
    EXPECT_EQ(
        callsOf({"DosFindClose"}),
        (std::vector<std::string>{"DosFindClose hdir=0xffffffff", "DosFindClose hdir=0xffffffff"}));
}

TEST_F(StubSearch, AMissingTemporaryDirectoryFailsEveryCandidate) {
    ASSERT_TRUE(writeArchive(sandbox / "c" / "PKG.EXE", {installerPackage("0.9.16")}, EXE_PREFIX));
    ASSERT_TRUE(writeArchive(start() / "good.tsa", {installerPackage("0.9.16")}));
    script().finds["C:\\START\\*.tsa"] = {"good.tsa"};
    auto before = sandbox.listing();
    EXPECT_EQ(findAndUnpackInstaller("D:\\NOPE"), 0);
    EXPECT_EQ(std::string(errorMessage), NO_INSTALLER);
    EXPECT_EQ(callsOf({"DosSetCurrentDir"}),
              (std::vector<std::string>{"DosSetCurrentDir D:\\NOPE", "DosSetCurrentDir D:\\NOPE"}));
    EXPECT_EQ(sandbox.listing(), before);
}

TEST_F(StubSearch, AnArchiveNamingItsOwnTargetIsRefused) {
    fs::create_directories(sandbox / "c" / "ELSEWHERE");
    ASSERT_TRUE(writeArchive(sandbox / "c" / "PKG.EXE", {installerPackage("0.9.16")}, EXE_PREFIX,
                             "C:\\ELSEWHERE"));
    EXPECT_EQ(findAndUnpackInstaller("D:\\TEMP"), 0);
    EXPECT_TRUE(callsOf({"DosSetCurrentDir"}).empty());
    EXPECT_TRUE(fs::is_empty(sandbox / "c" / "ELSEWHERE"));
    EXPECT_TRUE(fs::is_empty(temp()));
    EXPECT_EQ(std::string(errorMessage), NO_INSTALLER);
}

TEST_F(StubSearch, AnUnknownStartDirectoryLimitsTheSearchToTheOwnExecutable) {
    script().currentDiskRc = ERROR_INVALID_DRIVE;
    ASSERT_TRUE(writeArchive(start() / "good.tsa", {installerPackage("0.9.16")}));
    script().finds["C:\\START\\*.tsa"] = {"good.tsa"};
    EXPECT_EQ(findAndUnpackInstaller("D:\\TEMP"), 0);
    EXPECT_TRUE(callsOf({"DosFindFirst"}).empty());
    EXPECT_EQ(std::string(errorMessage), NO_INSTALLER);
}

TEST_F(StubSearch, AFailedOpenLeavesNoFileOpen) {
    std::ofstream(start() / "bad.tsa") << std::string(4000, 'x');
    int before = openDescriptors();
    EXPECT_EQ(unpackInstallerFrom("C:\\START\\bad.tsa", "D:\\TEMP"), 0);
    EXPECT_STREQ(errorMessage, "Can't open package or corrupt file");
    EXPECT_EQ(openDescriptors(), before);
}

} // namespace
