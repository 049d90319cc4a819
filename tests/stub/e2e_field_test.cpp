// End to end, the stub as users meet it: what it leaves in the temporary directory, a damaged
// installer file, the exit status, and the choice of the temporary directory.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/stub/e2e_support.h"

namespace {

namespace fs = std::filesystem;
using stubtest::INSTALLER_FILE_NAMES;
using stubtest::installerPackage;
using stubtest::pleaseWaitLine;
using stubtest::StubEndToEnd;

arcbuild::FileSpec extraFile(const std::string& name) {
    arcbuild::FileSpec f;
    f.name = name;
    f.data = {'e', 'x', 't', 'r', 'a'};
    return f;
}

// dir/PKG.EXE := the stub with an archive of the installer package whose second file
// (tsartl.dll) has damaged data; empty when it could not be written.
fs::path writeDamagedPackage(const fs::path& dir, const arcbuild::PackageSpec& installer) {
    arcbuild::Layout layout;
    arcbuild::Bytes stub;
    if (!arcbuild::readFile(OS2STUB_EXE, stub))
        return {};
    arcbuild::Bytes bytes = stubtest::buildArchive({installer}, stub, &layout);
    stubtest::damageFileData(bytes, layout, 0, 1);
    const fs::path package = dir / "PKG.EXE";
    if (!arcbuild::writeFile(package.string(), bytes))
        return {};
    fs::permissions(package, fs::perms::owner_all);
    return package;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// A package 30000 with more than the installer's files: all of it goes, and nothing else.
TEST_F(StubEndToEnd, TheTemporaryDirectoryIsLeftAsItWas) {
    sandbox.write("tmp/keep.txt", "someone else's");
    fs::create_directories(tempDir / "keep-dir");
    arcbuild::PackageSpec installer = installerPackage("0.9.16");
    installer.files.push_back(extraFile("help\\deep\\extra.inf"));
    installer.files.push_back(extraFile("other.hlp"));
    fs::path package = makePackage(startDir / "PKG.EXE", {installer});

    stubtest::StubRun r = run(package);

    EXPECT_EQ(r.status, 0);
    auto rec = records();
    ASSERT_EQ(rec.size(), 1u) << r.errors;
    std::vector<std::string> beside = INSTALLER_FILE_NAMES;
    beside.push_back("help");
    beside.push_back("other.hlp");
    EXPECT_EQ(rec[0].beside, sorted(beside));
    EXPECT_EQ(names(tempDir), (std::vector<std::string>{"keep-dir", "keep.txt"}));
    EXPECT_EQ(sandbox.read("tmp/keep.txt"), "someone else's");
}

// The own archive's tsartl.dll is damaged; the good archive beside the stub is used, and its
// installer runs with its own four files and nothing of the damaged one.
TEST_F(StubEndToEnd, ADamagedCompanionFileFailsItsCandidate) {
    const fs::path package = writeDamagedPackage(startDir, installerPackage("0.9.16", "own.txt"));
    ASSERT_FALSE(package.empty());
    ASSERT_TRUE(
        stubtest::writeArchive(startDir / "good.tsa", {installerPackage("0.9.16", "good.txt")}));

    stubtest::StubRun r = run(package);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, pleaseWaitLine());
    auto rec = records();
    ASSERT_EQ(rec.size(), 1u) << r.errors;
    std::vector<std::string> beside = INSTALLER_FILE_NAMES;
    beside.push_back("good.txt");
    EXPECT_EQ(rec[0].beside, sorted(beside));
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
}

TEST_F(StubEndToEnd, ADamagedArchiveAloneIsNamedWithItsFile) {
    const fs::path package = writeDamagedPackage(startDir, installerPackage("0.9.16"));
    ASSERT_FALSE(package.empty());

    stubtest::StubRun r = run(package);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, pleaseWaitLine() + "Tamsel: Error\nThe archive " + package.string() +
                            " is damaged or incomplete: its file tsartl.dll could not be "
                            "unpacked. Please download it again.\n");
    EXPECT_FALSE(fs::exists(sandbox / "record.txt"));
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
}

class StubEndToEndExit : public StubEndToEnd, public ::testing::WithParamInterface<int> {};

// A script that runs a package can tell an installed package from a failed installation.
TEST_P(StubEndToEndExit, TheInstallersResultCodeIsTheExitStatus) {
    fs::path package = makePackage(startDir / "PKG.EXE", {installerPackage("0.9.16")});
    env["STANDIN_EXIT"] = std::to_string(GetParam());
    stubtest::StubRun r = run(package);
    EXPECT_EQ(r.status, GetParam());
    EXPECT_EQ(records().size(), 1u) << r.errors;
    EXPECT_TRUE(fs::is_empty(tempDir));
}

INSTANTIATE_TEST_SUITE_P(Codes, StubEndToEndExit, ::testing::Values(0, 1, 3, 42));

// --- the temporary directory ---------------------------------------------------------------

TEST_F(StubEndToEnd, AnEmptyTmpCountsAsUnset) {
    fs::path package = makePackage(startDir / "PKG.EXE", {installerPackage("0.9.16")});
    env["TMP"] = "";
    env["TEMP"] = tempDir.string();
    stubtest::StubRun r = run(package);
    EXPECT_EQ(r.status, 0);
    auto rec = records();
    ASSERT_EQ(rec.size(), 1u) << r.errors;
    EXPECT_TRUE(inWorkDirectory(rec[0].program, tempDir)) << rec[0].program;
    EXPECT_EQ(names(startDir), (std::vector<std::string>{"PKG.EXE"})); // not unpacked here
    EXPECT_TRUE(fs::is_empty(tempDir));
}

struct Fallback {
    const char* name;
    bool driveC; // OS2_DRIVE_C set: "C:\" stays, the drive the user chose
};
void PrintTo(const Fallback& f, std::ostream* os) {
    *os << f.name;
}

class StubEndToEndFallback : public StubEndToEnd, public ::testing::WithParamInterface<Fallback> {};

// With none of TMP, TEMP and TMPDIR set, the stub unpacks into the host's temporary directory,
// or into the root of drive C when the user mapped drive C; never below the host's root.
TEST_P(StubEndToEndFallback, WithNoVariableSet) {
    fs::path package = makePackage(startDir / "PKG.EXE", {installerPackage("0.9.16")});
    env.erase("TMP");
    fs::path expected = "/tmp";
    if (GetParam().driveC) {
        expected = sandbox / "c";
        fs::create_directories(expected);
        env["OS2_DRIVE_C"] = expected.string();
    }
    stubtest::StubRun r = run(package);
    EXPECT_EQ(r.status, 0);
    auto rec = records();
    ASSERT_EQ(rec.size(), 1u) << r.errors;
    EXPECT_TRUE(inWorkDirectory(rec[0].program, expected)) << rec[0].program;
    EXPECT_FALSE(fs::exists(fs::path(rec[0].program).parent_path())); // and gone again
}

INSTANTIATE_TEST_SUITE_P(Cases, StubEndToEndFallback,
                         ::testing::Values(Fallback{"HostTemporaryDirectory", false},
                                           Fallback{"DriveCWhenMapped", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
