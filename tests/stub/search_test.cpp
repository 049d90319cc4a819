// The search for an archive holding the installer, with real archives in the sandbox under the
// real archive reader and probe, and the double answering for the file system.
#include <algorithm>
#include <csignal>
#include <fstream>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "exeprobe/exeprobe.h"
#include "tests/stub/driver_fixture.h"
#include "tests/stub/recording_platform_field.h"
#include "tests/stub/stub_fixtures.h"
#include "tests/support/fdcount.h"

namespace {

namespace fs = std::filesystem;
using recplat::callsOf;
using recplat::fieldScript;
using recplat::script;
using stubtest::appPackage;
using stubtest::buildArchive;
using stubtest::damageFileData;
using stubtest::installerPackage;
using stubtest::writeArchive;

// The message as the user reads it, spelled out here once; the other tests take the stub's
// constant.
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
    static std::vector<std::string> listing(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> tempListing() const { return listing(temp()); }
    // The stub's error message begins with start.
    void expectMessageStart(const std::string& start) const {
        EXPECT_EQ(std::string(errorMessage).rfind(start, 0), 0u) << errorMessage;
    }

    char work[STUB_PATH_SIZE] = "";
};

const std::string NO_SPACE_IN_TEMP = "There is not enough space in the temporary directory "
                                     "D:\\TEMP\n";

const std::vector<std::string> INSTALLER_NAMES = {"tamsel.exe", "tamsel.hlp", "tamsel.tmf",
                                                  "tsartl.dll"};

TEST_F(StubSearch, TheOwnExecutableComesFirst) {
    ASSERT_TRUE(writeArchive(sandbox / "c" / "PKG.EXE", {appPackage(1), installerPackage("0.9.16")},
                             EXE_PREFIX));
    EXPECT_EQ(findAndUnpackInstaller("D:\\TEMP", work), 1);
    EXPECT_EQ(std::string(work), workDirectory("D:\\TEMP"));
    EXPECT_EQ(tempListing(), (std::vector<std::string>{workName()}));
    EXPECT_EQ(listing(temp() / workName()), INSTALLER_NAMES);
    EXPECT_TRUE(callsOf({"DosFindFirst"}).empty());
    EXPECT_EQ(
        callsOf({"DosSetDefaultDisk", "DosSetCurrentDir"}),
        (std::vector<std::string>{"DosSetDefaultDisk 4", "DosSetCurrentDir " + std::string(work)}));
    EXPECT_STREQ(errorMessage, "");
}

// Each candidate gets a directory of its own, removed with everything in it when the candidate
// fails: the installer that runs has nothing of another candidate beside it.
TEST_F(StubSearch, TriesTsaThenExeFilesOfTheStartDirectoryEachInADirectoryOfItsOwn) {
    ASSERT_TRUE(writeArchive(sandbox / "c" / "PKG.EXE", {appPackage(1)}, EXE_PREFIX));
    std::ofstream(start() / "bad.tsa") << "not an archive at all";
    ASSERT_TRUE(writeArchive(start() / "old.tsa", {installerPackage("0.9.13", "from-old.txt")}));
    ASSERT_TRUE(writeArchive(start() / "tamsel-2.exe", {installerPackage("0.9.16")}, EXE_PREFIX));
    script().finds["C:\\START\\*.tsa"] = {"bad.tsa", "old.tsa"};
    script().finds["C:\\START\\tamsel-*.exe"] = {"tamsel-2.exe"};

    EXPECT_EQ(findAndUnpackInstaller("D:\\TEMP", work), 1);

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
    // Only the candidates that hold an installer get a directory, old.tsa and tamsel-2.exe: the
    // own executable (no package 30000) and bad.tsa cost none. old.tsa's is removed again.
    std::vector<std::string> made;
    for (int i = 0; i < 2; ++i) {
        made.push_back("HostCreatePrivateDir " + workDirectory("D:\\TEMP", i));
    }
    EXPECT_EQ(callsOf({"HostCreatePrivateDir"}), made);
    EXPECT_EQ(callsOf({"HostRemovePrivateDir"}).size(), 1u);
    // Into the directories of old.tsa and tamsel-2.exe; back out of the one that failed.
    EXPECT_EQ(callsOf({"DosSetCurrentDir"}).size(), 2u + 1u);
    EXPECT_TRUE(callsOf({"DosDelete"}).empty());
    EXPECT_EQ(std::string(work), workDirectory("D:\\TEMP", 1));
    // A candidate's message stays when a later one succeeds.
    EXPECT_STREQ(errorMessage, "Tamsel package is too old: at least 0.9.14 is required");
    EXPECT_EQ(tempListing(), (std::vector<std::string>{workName(1)}));
    EXPECT_EQ(listing(temp() / workName(1)), INSTALLER_NAMES);
}

TEST_F(StubSearch, NothingFoundGivesTheNoInstallerMessageAndLeavesNothing) {
    EXPECT_EQ(findAndUnpackInstaller("D:\\TEMP", work), 0);
    EXPECT_EQ(std::string(errorMessage), NO_INSTALLER);
    EXPECT_STREQ(work, "");
    EXPECT_TRUE(fs::is_empty(temp()));
    // The search handle is closed also when nothing matched.
    EXPECT_EQ(
        callsOf({"DosFindClose"}),
        (std::vector<std::string>{"DosFindClose hdir=0xffffffff", "DosFindClose hdir=0xffffffff"}));
}

// No directory can be made there: no candidate is tried, and the message says why.
TEST_F(StubSearch, AMissingTemporaryDirectoryEndsTheSearchWithItsOwnMessage) {
    ASSERT_TRUE(writeArchive(sandbox / "c" / "PKG.EXE", {installerPackage("0.9.16")}, EXE_PREFIX));
    ASSERT_TRUE(writeArchive(start() / "good.tsa", {installerPackage("0.9.16")}));
    script().finds["C:\\START\\*.tsa"] = {"good.tsa"};
    auto before = sandbox.listing();
    EXPECT_EQ(findAndUnpackInstaller("D:\\NOPE", work), 0);
    EXPECT_EQ(std::string(errorMessage),
              "Can't create a directory for unpacking Tamsel in the temporary directory:\n"
              "D:\\NOPE\nIt does not exist as spelled.");
    EXPECT_EQ(callsOf({"HostCreatePrivateDir"}).size(), 1u);
    EXPECT_TRUE(callsOf({"DosSetCurrentDir", "DosFindFirst"}).empty());
    EXPECT_EQ(sandbox.listing(), before);
}

TEST_F(StubSearch, AnArchiveNamingItsOwnTargetIsRefused) {
    fs::create_directories(sandbox / "c" / "ELSEWHERE");
    ASSERT_TRUE(writeArchive(sandbox / "c" / "PKG.EXE", {installerPackage("0.9.16")}, EXE_PREFIX,
                             "C:\\ELSEWHERE"));
    EXPECT_EQ(findAndUnpackInstaller("D:\\TEMP", work), 0);
    // Refused before any directory is made for it.
    EXPECT_TRUE(callsOf({"HostCreatePrivateDir", "DosSetCurrentDir"}).empty());
    EXPECT_TRUE(fs::is_empty(sandbox / "c" / "ELSEWHERE"));
    EXPECT_TRUE(fs::is_empty(temp()));
    EXPECT_EQ(std::string(errorMessage), NO_INSTALLER);
}

TEST_F(StubSearch, AnUnknownStartDirectoryLimitsTheSearchToTheOwnExecutable) {
    script().currentDiskRc = ERROR_INVALID_DRIVE;
    ASSERT_TRUE(writeArchive(start() / "good.tsa", {installerPackage("0.9.16")}));
    script().finds["C:\\START\\*.tsa"] = {"good.tsa"};
    EXPECT_EQ(findAndUnpackInstaller("D:\\TEMP", work), 0);
    EXPECT_TRUE(callsOf({"DosFindFirst"}).empty());
    EXPECT_EQ(std::string(errorMessage), NO_INSTALLER);
}

TEST_F(StubSearch, AFailedOpenLeavesNoFileOpen) {
    std::ofstream(start() / "bad.tsa") << std::string(4000, 'x');
    int before = openDescriptors();
    CandidateFailure failure = CandidateFailure::None;
    EXPECT_EQ(unpackInstallerFrom("C:\\START\\bad.tsa", "D:\\TEMP", work, &failure), 0);
    EXPECT_STREQ(errorMessage, "Can't open package or corrupt file");
    EXPECT_EQ(failure, CandidateFailure::NotHeld);
    EXPECT_EQ(openDescriptors(), before);
}

// --- a damaged package 30000 fails its candidate -----------------------------------------------

const std::string DAMAGED_OWN = "The archive C:\\PKG.EXE is damaged or incomplete: its file "
                                "tsartl.dll could not be unpacked. Please download it again.";

// The own archive with tsartl.dll damaged (position 1 of package 30000).
void writeDamagedOwn(const fs::path& out) {
    arcbuild::Layout layout;
    arcbuild::Bytes bytes = buildArchive({installerPackage("0.9.16")}, EXE_PREFIX, &layout);
    damageFileData(bytes, layout, 0, 1);
    ASSERT_TRUE(arcbuild::writeFile(out.string(), bytes));
}

TEST_F(StubSearch, ADamagedCompanionFileFailsTheCandidateAndTheNextOneIsUsed) {
    ASSERT_NO_FATAL_FAILURE(writeDamagedOwn(sandbox / "c" / "PKG.EXE"));
    ASSERT_TRUE(writeArchive(start() / "good.tsa", {installerPackage("0.9.16", "good.txt")}));
    script().finds["C:\\START\\*.tsa"] = {"good.tsa"};

    EXPECT_EQ(findAndUnpackInstaller("D:\\TEMP", work), 1);

    EXPECT_EQ(std::string(work), workDirectory("D:\\TEMP", 1));
    EXPECT_EQ(tempListing(), (std::vector<std::string>{workName(1)}));
    std::vector<std::string> expected = INSTALLER_NAMES;
    expected.push_back("good.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(temp() / workName(1)), expected);
}

TEST_F(StubSearch, ADamagedOwnArchiveIsNamedWithItsFile) {
    ASSERT_NO_FATAL_FAILURE(writeDamagedOwn(sandbox / "c" / "PKG.EXE"));
    EXPECT_EQ(findAndUnpackInstaller("D:\\TEMP", work), 0);
    EXPECT_EQ(std::string(errorMessage), DAMAGED_OWN);
    EXPECT_TRUE(fs::is_empty(temp()));
}

class StubSearchFailures : public StubSearch {
  protected:
    // old.tsa is too old; other.tsa has tamsel.hlp (position 2 of package 30000) damaged.
    void writeFailingCandidates() {
        arcbuild::Layout layout;
        arcbuild::Bytes other = buildArchive({installerPackage("0.9.16")}, {}, &layout);
        damageFileData(other, layout, 0, 2);
        ASSERT_TRUE(arcbuild::writeFile((start() / "other.tsa").string(), other));
        ASSERT_TRUE(writeArchive(start() / "old.tsa", {installerPackage("0.9.13")}));
        script().finds["C:\\START\\*.tsa"] = {"old.tsa", "other.tsa"};
    }
};

// The own archive's failure is the one to show, also when a later candidate failed as well.
TEST_F(StubSearchFailures, TheOwnArchivesFailureComesFirst) {
    ASSERT_NO_FATAL_FAILURE(writeDamagedOwn(sandbox / "c" / "PKG.EXE"));
    ASSERT_NO_FATAL_FAILURE(writeFailingCandidates());
    EXPECT_EQ(findAndUnpackInstaller("D:\\TEMP", work), 0);
    EXPECT_EQ(std::string(errorMessage), DAMAGED_OWN);
    EXPECT_TRUE(fs::is_empty(temp()));
}

// Without a failure of the own archive, the first candidate that held package 30000 speaks.
TEST_F(StubSearchFailures, ElseTheFirstCandidateThatHeldTheInstallerSpeaks) {
    ASSERT_TRUE(writeArchive(sandbox / "c" / "PKG.EXE", {appPackage(1)}, EXE_PREFIX));
    ASSERT_NO_FATAL_FAILURE(writeFailingCandidates());
    EXPECT_EQ(findAndUnpackInstaller("D:\\TEMP", work), 0);
    EXPECT_EQ(std::string(errorMessage),
              "The archive C:\\START\\other.tsa is damaged or incomplete: its file tamsel.hlp "
              "could not be unpacked. Please download it again.");
    EXPECT_TRUE(fs::is_empty(temp()));
}

// A download cut short inside the installer's files: the leading header is still found.
TEST_F(StubSearch, AnOwnArchiveCutShortIsDamaged) {
    arcbuild::Layout layout;
    arcbuild::Bytes bytes = buildArchive({installerPackage("0.9.16")}, EXE_PREFIX, &layout);
    bytes.resize(layout.packages[0].files[0].data + layout.packages[0].files[0].compSize / 2);
    ASSERT_TRUE(arcbuild::writeFile((sandbox / "c" / "PKG.EXE").string(), bytes));
    EXPECT_EQ(findAndUnpackInstaller("D:\\TEMP", work), 0);
    expectMessageStart("The archive C:\\PKG.EXE is damaged or incomplete");
    EXPECT_TRUE(fs::is_empty(temp()));
}

// An own archive of a format version before 3 carries no digest and is no damage: not this
// stub's to read, so the search goes on beside it.
TEST_F(StubSearch, AnOwnArchiveOfAnOldFormatVersionIsPassedOver) {
    arcbuild::Layout layout;
    arcbuild::Bytes bytes = buildArchive({installerPackage("0.9.16")}, EXE_PREFIX, &layout);
    for (std::uint32_t at : {layout.archiveOffset, layout.trailingHeader}) {
        arcbuild::put16(bytes, at + offsetof(TSArcHeader, version), 2);
    }
    ASSERT_TRUE(arcbuild::writeFile((sandbox / "c" / "PKG.EXE").string(), bytes));
    ASSERT_TRUE(writeArchive(start() / "good.tsa", {installerPackage("0.9.16", "good.txt")}));
    script().finds["C:\\START\\*.tsa"] = {"good.tsa"};

    EXPECT_EQ(findAndUnpackInstaller("D:\\TEMP", work), 1);
    EXPECT_TRUE(fs::exists(temp() / workName() / "good.txt"));
}

// Where the stub's image ends decides what its package is. Nothing behind the image: no
// package, and the search goes beside it; a file that ends inside the image is damaged.
TEST_F(StubSearch, TheImageEndTellsAStubWithoutAPackageFromACutOne) {
    const arcbuild::Bytes bare(EXE_PREFIX.begin(), EXE_PREFIX.end());
    ASSERT_TRUE(arcbuild::writeFile((sandbox / "c" / "PKG.EXE").string(), bare));
    ASSERT_TRUE(writeArchive(start() / "good.tsa", {installerPackage("0.9.16", "good.txt")}));
    script().finds["C:\\START\\*.tsa"] = {"good.tsa"};

    script().ownImageLength = std::int64_t(bare.size());
    EXPECT_EQ(findAndUnpackInstaller("D:\\TEMP", work), 1);
    EXPECT_STREQ(errorMessage, "");
    removeWorkDirectory("D:\\TEMP", work);

    script().ownImageLength = std::int64_t(bare.size()) + 1;
    EXPECT_EQ(findAndUnpackInstaller("D:\\TEMP", work), 0);
    EXPECT_EQ(std::string(errorMessage),
              "The archive C:\\PKG.EXE is damaged or incomplete. Please download it again.");
    EXPECT_TRUE(fs::is_empty(temp()));
    EXPECT_EQ(callsOf({"DosFindFirst"}).size(), 1u); // only the first search looked beside it
}

TEST_F(StubSearch, TooLittleSpaceIsCheckedBeforeAnythingIsWritten) {
    ASSERT_TRUE(writeArchive(sandbox / "c" / "PKG.EXE", {installerPackage("0.9.16")}, EXE_PREFIX));
    fieldScript().freeSpace = 100;
    EXPECT_EQ(findAndUnpackInstaller("D:\\TEMP", work), 0);
    EXPECT_EQ(callsOf({"HostQueryFreeSpace"}),
              (std::vector<std::string>{"HostQueryFreeSpace " + workDirectory("D:\\TEMP", 0)}));
    expectMessageStart(NO_SPACE_IN_TEMP);
    EXPECT_NE(std::string(errorMessage).find("KB are needed to unpack Tamsel from C:\\PKG.EXE"),
              std::string::npos)
        << errorMessage;
    // Nothing was unpacked: the directory was never entered.
    EXPECT_EQ(callsOf({"DosSetCurrentDir"}),
              (std::vector<std::string>{"DosSetCurrentDir D:\\TEMP"}));
    EXPECT_TRUE(fs::is_empty(temp()));
}

// The disk filled up while a file was written: the damage is the full disk's.
TEST_F(StubSearch, AFileThatFailsOnAFullDiskIsReportedAsNoSpace) {
    ASSERT_NO_FATAL_FAILURE(writeDamagedOwn(sandbox / "c" / "PKG.EXE"));
    fieldScript().freeSpaceAnswers = {1u << 30, 100};
    EXPECT_EQ(findAndUnpackInstaller("D:\\TEMP", work), 0);
    EXPECT_EQ(callsOf({"HostQueryFreeSpace"}).size(), 2u);
    expectMessageStart(NO_SPACE_IN_TEMP);
    EXPECT_TRUE(fs::is_empty(temp()));
}

// A file size limit below an installer file: nothing is written, and the message names the
// limit and the file.
TEST_F(StubSearch, AFileSizeLimitIsNamedBeforeAnythingIsWritten) {
    ASSERT_TRUE(writeArchive(sandbox / "c" / "PKG.EXE", {installerPackage("0.9.16")}, EXE_PREFIX));
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int found = findAndUnpackInstaller("D:\\TEMP", work);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(found, 0);
    EXPECT_EQ(std::string(errorMessage),
              "A file size limit of 16 bytes (ulimit -f) stops Tamsel from being unpacked from "
              "C:\\PKG.EXE: its file tamsel.exe has 1 KB. Please raise the limit and try again.");
    EXPECT_TRUE(callsOf({"DosSetCurrentDir"}).size() <= 1u); // never entered to unpack
    EXPECT_TRUE(fs::is_empty(temp()));
}

// A signal before the search: nothing is made, nothing is tried.
TEST_F(StubSearch, ACaughtSignalStopsTheSearch) {
    ASSERT_TRUE(writeArchive(sandbox / "c" / "PKG.EXE", {installerPackage("0.9.16")}, EXE_PREFIX));
    fieldScript().caughtSignal = 15;
    EXPECT_EQ(findAndUnpackInstaller("D:\\TEMP", work), 0);
    EXPECT_TRUE(callsOf({"HostCreatePrivateDir", "DosFindFirst"}).empty());
    EXPECT_TRUE(fs::is_empty(temp()));
}

} // namespace
