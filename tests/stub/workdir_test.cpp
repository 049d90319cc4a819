// The private directory that the installer is unpacked into: its name, the order of the calls
// around it, names that are taken, the failure to make one, and its removal on every path.
#include <algorithm>
#include <regex>
#include <set>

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
using stubtest::writeArchive;

const std::string CANNOT_CREATE =
    "Can't create a directory for unpacking Tamsel in the temporary directory:\n";

TEST(StubWorkDirectoryName, IsTslAndTheValueInEightUpperCaseHexDigits) {
    char name[WORK_DIRECTORY_NAME_SIZE];
    workDirectoryName(0, name);
    EXPECT_STREQ(name, "TSL00000000");
    workDirectoryName(0x2A3Bu, name);
    EXPECT_STREQ(name, "TSL00002A3B");
    workDirectoryName(0xFFFFFFFFu, name);
    EXPECT_STREQ(name, "TSLFFFFFFFF");
}

class StubWorkDirectory : public stubtest::StubDriverTest {
  protected:
    void SetUp() override {
        StubDriverTest::SetUp();
        useHostDrives();
        fs::create_directories(temp());
        ASSERT_TRUE(writeArchive(sandbox / "c" / "PKG.EXE", {installerPackage("0.9.16")},
                                 arcbuild::Bytes(1000, 0x4D)));
        std::strcpy(stubPath, "C:\\PKG.EXE");
        script().moduleName = stubPath; // stubMain takes it from there
        script().env["TMP"] = "D:\\TEMP";
    }
    fs::path temp() const { return sandbox / "d" / "TEMP"; }
};

TEST_F(StubWorkDirectory, IsMadeUnpackedIntoLaunchedFromAndRemoved) {
    const std::string work = workDirectory("D:\\TEMP");
    EXPECT_EQ(stubMain(), 0); // the installer's result code
    EXPECT_EQ(callsOf({"HostRemoveStaleDirs", "WinCreateStdWindow", "WinDestroyWindow",
                       "HostCreatePrivateDir", "DosSetCurrentDir", "DosSetExtLIBPATH",
                       "DosStartSession", "DosDelete", "HostRemovePrivateDir"}),
              (std::vector<std::string>{
                  // What killed stubs left goes first.
                  "HostRemoveStaleDirs D:\\TEMP TSL",
                  calls()[indexOf("WinCreateStdWindow")],
                  "HostCreatePrivateDir " + work,
                  "DosSetCurrentDir " + work,
                  "WinDestroyWindow 0x501",
                  "DosSetExtLIBPATH " + work + " flags=1",
                  "DosStartSession " + work + "\\TAMSEL.EXE",
                  // The current directory cannot be removed: the temporary one is made current.
                  "DosSetCurrentDir D:\\TEMP",
                  calls()[indexOf("HostRemovePrivateDir")],
              }));
    EXPECT_TRUE(fs::is_empty(temp()));
}

// Nothing was started, so nothing holds the files: they go at once.
TEST_F(StubWorkDirectory, IsRemovedAfterAFailedStart) {
    script().startRc = ERROR_FILE_NOT_FOUND;
    EXPECT_EQ(stubMain(), 1);
    EXPECT_EQ(callsOf({"WinMessageBox"}).size(), 1u);
    const int removed = indexOf("HostRemovePrivateDir");
    ASSERT_GE(removed, 0);
    EXPECT_GT(removed, indexOf("DosStartSession"));
    EXPECT_TRUE(fs::is_empty(temp()));
}

// A name that is taken, by whatever code says so, is passed over for the next.
TEST_F(StubWorkDirectory, NamesThatAreTakenArePassedOver) {
    fieldScript().createPrivateDirResults[workDirectory("D:\\TEMP", 0)] = ERROR_ACCESS_DENIED;
    fieldScript().createPrivateDirResults[workDirectory("D:\\TEMP", 1)] = ERROR_FILE_EXISTS;
    fieldScript().createPrivateDirResults[workDirectory("D:\\TEMP", 2)] = ERROR_ALREADY_EXISTS;
    EXPECT_EQ(stubMain(), 0);
    EXPECT_EQ(callsOf({"HostCreatePrivateDir"}).size(), 4u);
    ASSERT_EQ(sessions().size(), 1u);
    EXPECT_EQ(sessions()[0].pgmName, workDirectory("D:\\TEMP", 3) + "\\TAMSEL.EXE");
    EXPECT_TRUE(fs::is_empty(temp()));
}

// Somebody else made the first name, with an installer of their own in it: it is neither used
// nor touched.
TEST_F(StubWorkDirectory, ADirectoryPlantedUnderTheFirstNameIsNotUsed) {
    const fs::path planted = temp() / workName(0);
    const arcbuild::Bytes theirs = testsupport::makeInstallerExe("0.9.16");
    sandbox.write(fs::relative(planted / "TAMSEL.EXE", sandbox.path()).string(), theirs);
    EXPECT_EQ(stubMain(), 0);
    ASSERT_EQ(sessions().size(), 1u);
    EXPECT_EQ(sessions()[0].pgmName, workDirectory("D:\\TEMP", 1) + "\\TAMSEL.EXE");
    EXPECT_EQ(sandbox.read(fs::relative(planted / "TAMSEL.EXE", sandbox.path()).string()),
              std::string(theirs.begin(), theirs.end()));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(temp())) {
        left.push_back(e.path().filename().string());
    }
    EXPECT_EQ(left, (std::vector<std::string>{workName(0)}));
    EXPECT_EQ(fs::directory_iterator(planted)->path().filename(), "TAMSEL.EXE");
}

struct CreateFailure {
    const char* label;
    APIRET rc;          // the answer for every name
    std::size_t tries;  // HostCreatePrivateDir calls made
    const char* reason; // what the message adds
};

void PrintTo(const CreateFailure& c, std::ostream* os) {
    *os << c.label;
}

class StubWorkDirectoryFailure : public StubWorkDirectory,
                                 public ::testing::WithParamInterface<CreateFailure> {};

TEST_P(StubWorkDirectoryFailure, EndsTheUnpackPathWithItsOwnMessageAfterTheWindow) {
    for (int attempt = 0; attempt < WORK_DIRECTORY_ATTEMPTS; ++attempt) {
        fieldScript().createPrivateDirResults[workDirectory("D:\\TEMP", attempt)] = GetParam().rc;
    }
    EXPECT_EQ(stubMain(), 1);
    EXPECT_EQ(callsOf({"HostCreatePrivateDir"}).size(), GetParam().tries);
    EXPECT_EQ(callsOf({"WinMessageBox"}),
              (std::vector<std::string>{"WinMessageBox parent=0x1 owner=0x1 text=" + CANNOT_CREATE +
                                        "D:\\TEMP" + GetParam().reason +
                                        " title=Tamsel: Error id=1 style=0x4040"}));
    EXPECT_LT(indexOf("WinDestroyWindow"), indexOf("WinMessageBox"));
    // Nothing was searched, unpacked, started or removed.
    EXPECT_TRUE(
        callsOf({"DosSetCurrentDir", "DosFindFirst", "DosStartSession", "HostRemovePrivateDir"})
            .empty());
    EXPECT_TRUE(fs::is_empty(temp()));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, StubWorkDirectoryFailure,
    ::testing::Values(CreateFailure{"PathNotFound", ERROR_PATH_NOT_FOUND, 1,
                                    "\nIt does not exist as spelled."},
                      CreateFailure{"OutsideTheDrives", ERROR_INVALID_DRIVE, 1,
                                    "\nIt lies outside the mapped drives."},
                      CreateFailure{"NotWritable", ERROR_CANNOT_MAKE, 1, "\nIt cannot be written."},
                      CreateFailure{"DiskFull", ERROR_DISK_FULL, 1, "\nIt is full."},
                      CreateFailure{"EveryNameTaken", ERROR_ACCESS_DENIED,
                                    static_cast<std::size_t>(WORK_DIRECTORY_ATTEMPTS), ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(StubWorkDirectory, ATemporaryDirectoryWithNoRoomForTheNameIsRefused) {
    // Fits the path buffer by itself, but not with the directory's name joined to it.
    std::string longTemp = "D:\\" + std::string(STUB_PATH_SIZE - 8, 'T');
    EXPECT_EQ(runStub(longTemp.c_str()), 0);
    EXPECT_EQ(std::string(errorMessage).rfind("This path is too long to be used: ", 0), 0u);
    EXPECT_TRUE(callsOf({"HostCreatePrivateDir", "DosSetCurrentDir"}).empty());
}

// No candidate yields an installer: whatever was unpacked goes, and the directory with it,
// before the window and the box.
TEST_F(StubWorkDirectory, IsRemovedWhenTheSearchFindsNothing) {
    ASSERT_TRUE(writeArchive(sandbox / "c" / "PKG.EXE", {installerPackage("0.9.13")},
                             arcbuild::Bytes(1000, 0x4D)));
    EXPECT_EQ(stubMain(), 1);
    EXPECT_EQ(callsOf({"WinMessageBox"}).size(), 1u);
    EXPECT_TRUE(sessions().empty());
    const int removed = indexOf("HostRemovePrivateDir");
    ASSERT_GE(removed, 0);
    EXPECT_EQ(calls()[removed - 1], "DosSetCurrentDir D:\\TEMP");
    EXPECT_LT(removed, indexOf("WinDestroyWindow"));
    EXPECT_TRUE(fs::is_empty(temp()));
}

// --- a temporary directory that others could swap entries in, a private one that was swapped --

const std::string UNSAFE =
    "\nOthers could change what is unpacked there: it and every directory above it must "
    "belong to you or to the administrator, with no group but your own allowed to write, and "
    "others only with the sticky bit.";

TEST_F(StubWorkDirectory, ATemporaryDirectoryThatFailsTheRuleIsRefusedAndNothingIsDoneInIt) {
    fieldScript().checkTempDirRc = ERROR_ACCESS_DENIED;
    EXPECT_EQ(stubMain(), 1);
    EXPECT_EQ(
        callsOf({"WinMessageBox"}),
        (std::vector<std::string>{"WinMessageBox parent=0x1 owner=0x1 text=" + CANNOT_CREATE +
                                  "D:\\TEMP" + UNSAFE + " title=Tamsel: Error id=1 style=0x4040"}));
    EXPECT_TRUE(callsOf({"HostRemoveStaleDirs", "HostCreatePrivateDir", "DosSetCurrentDir",
                         "DosFindFirst", "DosStartSession"})
                    .empty());
}

// The installed installer runs from its own directory: the temporary one plays no part.
TEST_F(StubWorkDirectory, AnInstalledInstallerDoesNotNeedTheTemporaryDirectory) {
    fieldScript().checkTempDirRc = ERROR_ACCESS_DENIED;
    sandbox.write("c/TAMSEL/TAMSEL.EXE", testsupport::makeInstallerExe("0.9.16"));
    script().profilePath = "C:\\TAMSEL";
    EXPECT_EQ(stubMain(), 0);
    ASSERT_EQ(sessions().size(), 1u);
    EXPECT_EQ(sessions()[0].pgmName, "C:\\TAMSEL\\TAMSEL.EXE");
    EXPECT_TRUE(callsOf({"HostRemoveStaleDirs", "HostCreatePrivateDir"}).empty());
}

// The checks of a run that unpacks: before the unpack, before the probe of the search, before
// the driver's probe, before the start. The private directory fails each in turn.
class StubWorkDirectoryChanged : public StubWorkDirectory,
                                 public ::testing::WithParamInterface<int> {};

TEST_P(StubWorkDirectoryChanged, StartsNothingAndTriesNoFurtherCandidate) {
    const std::string work = workDirectory("D:\\TEMP");
    ASSERT_TRUE(writeArchive(sandbox / "c" / "START" / "good.tsa", {installerPackage("0.9.16")}));
    script().finds["C:\\START\\*.tsa"] = {"good.tsa"};
    fieldScript().checkPrivateDirAnswers.assign(static_cast<std::size_t>(GetParam()), NO_ERROR);
    fieldScript().checkPrivateDirAnswers.push_back(ERROR_ACCESS_DENIED);

    EXPECT_EQ(stubMain(), 1);

    EXPECT_EQ(callsOf({"HostCheckPrivateDir"}).size(), static_cast<std::size_t>(GetParam() + 1));
    // Each probe of the installer comes after a check that passed.
    std::size_t probes = 0;
    for (const std::string& call : callsOf({"DosOpen"})) {
        probes += call.find("TAMSEL.EXE") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(probes, static_cast<std::size_t>(std::clamp(GetParam() - 1, 0, 2)));
    EXPECT_EQ(callsOf({"WinMessageBox"}),
              (std::vector<std::string>{
                  "WinMessageBox parent=0x1 owner=0x1 text=The directory that Tamsel was "
                  "unpacked into has been changed by someone else:\n" +
                  work + "\nTamsel was not started. title=Tamsel: Error id=1 style=0x4040"}));
    EXPECT_TRUE(callsOf({"DosStartSession", "DosFindFirst"}).empty());
    EXPECT_EQ(callsOf({"HostCreatePrivateDir"}).size(), 1u);
    // Its removal is left to the platform, which touches nothing that is not the stub's.
    EXPECT_EQ(callsOf({"HostRemovePrivateDir"}).size(), 1u);
}

std::string checkName(const ::testing::TestParamInfo<int>& info) {
    static const char* const names[] = {"BeforeTheUnpack", "BeforeTheSearchsProbe",
                                        "BeforeTheReprobe", "BeforeTheStart"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Checks, StubWorkDirectoryChanged, ::testing::Values(0, 1, 2, 3),
                         checkName);

} // namespace
