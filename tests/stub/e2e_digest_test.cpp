// End to end, a package that carries a digest: a byte changed anywhere in the file is a damaged
// download, refused before anything is unpacked or started, in the unpack path and in the
// installed path, with the archive beside the stub checked too; arcinspect -t agrees. A
// package without a digest behaves as ever.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <thread>

#include "archive/digest.h"
#include "archive/records.h"
#include "tests/stub/e2e_support.h"
#include "tests/support/archives.h"
#include "tests/support/child.h"
#include "tools/arcbuild/seal.h"

namespace {

namespace fs = std::filesystem;
using stubtest::installerPackage;
using stubtest::pleaseWaitLine;
using stubtest::StubEndToEnd;

struct Built : testsupport::BuiltArchive {
    std::size_t stubSize = 0;
};

// The stub (or nothing) with an archive of packages, a script and extended data; sealed unless
// asked otherwise.
Built buildPackage(const std::vector<arcbuild::PackageSpec>& packages, bool withStub = true,
                   bool seal = true) {
    arcbuild::Bytes stub;
    if (withStub) {
        EXPECT_TRUE(arcbuild::readFile(OS2STUB_EXE, stub));
    }
    arcbuild::ArchiveSpec recipe;
    recipe.script = "install script\r\n";
    recipe.extendedData = arcbuild::Bytes(100, 0x42);
    recipe.packages = packages;
    Built b;
    static_cast<testsupport::BuiltArchive&>(b) = testsupport::buildArchive(recipe, stub);
    b.stubSize = stub.size();
    std::string error;
    if (seal) {
        EXPECT_TRUE(arcbuild::sealDigest(b.bytes, nullptr, &error)) << error;
    }
    return b;
}

fs::path save(const fs::path& path, const arcbuild::Bytes& bytes) {
    EXPECT_TRUE(arcbuild::writeFile(path.string(), bytes));
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

std::string damagedBox(const std::string& archive) {
    return "Tamsel: Error\nThe archive " + archive +
           " is damaged or incomplete. Please download it again.\n";
}

testsupport::ChildRun inspectTest(const fs::path& archive) {
    testsupport::ChildSpec child;
    child.argv = {ARCINSPECT_PATH, "-t", archive.string()};
    return testsupport::runChild(child);
}

// The window's line on the installed path, for the time of the check.
std::string checkingLine() {
    return "Please wait while Tamsel checks the package...\n";
}

const std::string MISMATCH_LINE =
    "digest does not match: the file was changed or damaged after it was built\n";

// Where a byte is changed: a position in the package made by buildPackage with the installer
// package first and package 1 second.
struct Region {
    const char* name;
    std::size_t (*at)(const Built& b);
};

const Region REGIONS[] = {
    // The section headers at the end of the stripped stub: the loader does not read them, so
    // the stub still runs and has to notice the change itself.
    {"StubExecutable", [](const Built& b) { return b.stubSize - 1; }},
    {"LeadingHeader",
     [](const Built& b) {
         return std::size_t(b.layout.archiveOffset + offsetof(TSArcHeader, infoText2) + 5);
     }},
    {"Script", [](const Built& b) { return std::size_t(b.layout.script + 10); }},
    {"ExtendedData", [](const Built& b) { return std::size_t(b.layout.extendedData + 50); }},
    {"PackageHeader",
     [](const Built& b) {
         return std::size_t(b.layout.packages[1].header + offsetof(TSPackHeader, name) + 20);
     }},
    {"FileHeader",
     [](const Built& b) {
         return std::size_t(b.layout.packages[0].files[1].header +
                            offsetof(TSFileHeader, fileTime2));
     }},
    {"DataOfPackage1",
     [](const Built& b) { return std::size_t(b.layout.packages[1].files[0].data + 3); }},
    {"TrailingHeader",
     [](const Built& b) {
         return std::size_t(b.layout.trailingHeader + offsetof(TSArcHeader, infoText3) + 7);
     }},
};

class StubDigestRegion : public StubEndToEnd, public ::testing::WithParamInterface<Region> {};

TEST_P(StubDigestRegion, AChangedByteIsADamagedDownload) {
    Built b = buildPackage({installerPackage("0.9.16"), stubtest::appPackage(1)});
    b.bytes.at(GetParam().at(b)) ^= 0x01;
    const fs::path package = save(startDir / "PKG.EXE", b.bytes);

    const stubtest::StubRun r = run(package);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, pleaseWaitLine() + damagedBox(package.string()));
    EXPECT_FALSE(fs::exists(sandbox / "record.txt"));
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
    const testsupport::ChildRun t = inspectTest(package);
    EXPECT_EQ(t.end.exitStatus(), 1);
    EXPECT_EQ(t.out.substr(0, t.out.find('\n') + 1), MISMATCH_LINE) << t.out;
}

INSTANTIATE_TEST_SUITE_P(Regions, StubDigestRegion, ::testing::ValuesIn(REGIONS),
                         [](const ::testing::TestParamInfo<Region>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(StubEndToEnd, ASoundSealedPackageRuns) {
    const Built b = buildPackage({installerPackage("0.9.16"), stubtest::appPackage(1)});
    const fs::path package = save(startDir / "PKG.EXE", b.bytes);
    const stubtest::StubRun r = run(package);
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, pleaseWaitLine());
    EXPECT_EQ(records().size(), 1u);
    EXPECT_TRUE(fs::is_empty(tempDir));
}

// Without a digest, damage that package 30000 does not hold goes unnoticed by the stub, as
// ever: the installer starts (and finds it when it reaches the file).
TEST_F(StubEndToEnd, WithoutADigestDamageBeyondTheInstallerGoesOn) {
    Built b = buildPackage({installerPackage("0.9.16"), stubtest::appPackage(1)}, true, false);
    b.bytes.at(b.layout.packages[1].files[0].data + 3) ^= 0x01;
    const fs::path package = save(startDir / "PKG.EXE", b.bytes);
    const stubtest::StubRun r = run(package);
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(records().size(), 1u);
}

// The installed Tamsel would read the same damaged file: it is not started; the window says
// what it is waiting for.
TEST_F(StubEndToEnd, TheInstalledPathRefusesADamagedPackage) {
    installInstaller(sandbox / "installed", "0.9.16");
    Built b = buildPackage({stubtest::appPackage(1)});
    const fs::path sound = save(startDir / "SOUND.EXE", b.bytes);
    b.bytes.at(b.layout.packages[0].files[0].data + 3) ^= 0x01;
    const fs::path damaged = save(startDir / "PKG.EXE", b.bytes);

    const stubtest::StubRun r = run(damaged);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, checkingLine() + damagedBox(damaged.string()));
    EXPECT_FALSE(fs::exists(sandbox / "record.txt"));

    const stubtest::StubRun ok = run(sound);
    EXPECT_EQ(ok.status, 0) << ok.errors;
    EXPECT_EQ(records().size(), 1u);
}

// Every installer is given the stub's own file to install: when that is damaged, a sound
// installer beside it is not started either.
TEST_F(StubEndToEnd, ADamagedOwnPackageStartsNoInstallerFromBeside) {
    Built b = buildPackage({stubtest::appPackage(1)});
    b.bytes.at(b.layout.packages[0].files[0].data + 3) ^= 0x01;
    const fs::path package = save(startDir / "PKG.EXE", b.bytes);
    save(startDir / "good.tsa", buildPackage({installerPackage("0.9.16")}, false).bytes);

    const stubtest::StubRun r = run(package);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, pleaseWaitLine() + damagedBox(package.string()));
    EXPECT_FALSE(fs::exists(sandbox / "record.txt"));
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
}

// The stub's own archive holds no installer; an archive beside it that fails its digest is
// not used, and a sound one after it is.
TEST_F(StubEndToEnd, ACandidateBesideIsCheckedBeforeUse) {
    const fs::path package =
        save(startDir / "PKG.EXE", buildPackage({stubtest::appPackage(1)}).bytes);
    Built beside =
        buildPackage({installerPackage("0.9.16", "a.txt"), stubtest::appPackage(2)}, false);
    beside.bytes.at(beside.layout.packages[1].files[0].data + 3) ^= 0x01;
    save(startDir / "a.tsa", beside.bytes);

    const stubtest::StubRun alone = run(package);
    EXPECT_EQ(alone.status, 1);
    EXPECT_NE(alone.errors.find("a.tsa is damaged or incomplete. Please download it again.\n"),
              std::string::npos)
        << alone.errors;
    EXPECT_FALSE(fs::exists(sandbox / "record.txt"));
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));

    save(startDir / "b.tsa", buildPackage({installerPackage("0.9.16", "b.txt")}, false).bytes);
    const stubtest::StubRun r = run(package);
    EXPECT_EQ(r.status, 0) << r.errors;
    const auto rec = records();
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_TRUE(stubtest::contains(rec[0].beside, "b.txt"));
    EXPECT_TRUE(fs::is_empty(tempDir));
}

// ---- the package is whatever follows the stub's executable image --------------------------

// Where the stub runs: with an installed Tamsel named by the profile, with a sound installer
// archive beside it, or alone (its own package then holds the installer).
enum class Setting { Installed, Beside, Alone };

struct Extent {
    const char* name;
    long change; // bytes appended when positive, cut when negative
    Setting setting;
};

std::vector<Extent> extents() {
    std::vector<Extent> out;
    static const std::pair<const char*, long> changes[] = {{"Cut1", -1},       {"Cut100", -100},
                                                           {"Cut1000", -1000}, {"Grown1", 1},
                                                           {"Grown10", 10},    {"Grown511", 511}};
    static const std::pair<const char*, Setting> settings[] = {
        {"Installed", Setting::Installed}, {"Beside", Setting::Beside}, {"Alone", Setting::Alone}};
    static std::vector<std::string> names;
    names.reserve(18);
    for (const auto& [changeName, change] : changes)
        for (const auto& [settingName, setting] : settings) {
            names.push_back(std::string(changeName) + settingName);
            out.push_back({names.back().c_str(), change, setting});
        }
    return out;
}

class StubPackageExtent : public StubEndToEnd, public ::testing::WithParamInterface<Extent> {};

// A package that is not whole starts nothing: not the installed Tamsel, not the installer beside
// it, not its own; nothing is left behind.
TEST_P(StubPackageExtent, APackageCutOrGrownStartsNothing) {
    const Extent& e = GetParam();
    std::vector<arcbuild::PackageSpec> packages = {stubtest::appPackage(1)};
    if (e.setting == Setting::Alone)
        packages.insert(packages.begin(), installerPackage("0.9.16"));
    Built b = buildPackage(packages);
    if (e.setting == Setting::Installed)
        installInstaller(sandbox / "installed", "0.9.16");
    if (e.setting == Setting::Beside)
        save(startDir / "tamsel.tsa", buildPackage({installerPackage("0.9.16")}, false).bytes);
    if (e.change > 0)
        b.bytes.insert(b.bytes.end(), std::size_t(e.change), 0x00);
    else
        b.bytes.resize(b.bytes.size() - std::size_t(-e.change));
    const fs::path package = save(startDir / "PKG.EXE", b.bytes);

    const stubtest::StubRun r = run(package);

    EXPECT_EQ(r.status, 1);
    const std::string window = e.setting == Setting::Installed ? checkingLine() : pleaseWaitLine();
    EXPECT_EQ(r.errors, window + damagedBox(package.string()));
    EXPECT_FALSE(fs::exists(sandbox / "record.txt"));
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
}

INSTANTIATE_TEST_SUITE_P(Changes, StubPackageExtent, ::testing::ValuesIn(extents()),
                         [](const ::testing::TestParamInfo<Extent>& info) {
                             return std::string(info.param.name);
                         });

// Cut into the stub's own image, behind what the loader reads: still the same damaged
// download, never a stub without a package.
TEST_F(StubEndToEnd, AFileShorterThanTheImageIsDamaged) {
    Built b = buildPackage({installerPackage("0.9.16")});
    b.bytes.resize(b.stubSize - 64);
    const fs::path package = save(startDir / "PKG.EXE", b.bytes);
    save(startDir / "tamsel.tsa", buildPackage({installerPackage("0.9.16")}, false).bytes);
    const stubtest::StubRun r = run(package);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, pleaseWaitLine() + damagedBox(package.string()));
    EXPECT_FALSE(fs::exists(sandbox / "record.txt"));
    EXPECT_TRUE(fs::is_empty(tempDir));
}

// The stub with nothing behind its image holds no package: no damage, the search beside it
// finds an installer, or the box says that none is there.
TEST_F(StubEndToEnd, ABareStubSearchesBesideIt) {
    arcbuild::Bytes stub;
    ASSERT_TRUE(arcbuild::readFile(OS2STUB_EXE, stub));
    const fs::path bare = save(startDir / "os2stub", stub);

    const stubtest::StubRun alone = run(bare);
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.errors, pleaseWaitLine() + stubtest::noInstallerBox());
    EXPECT_TRUE(fs::is_empty(tempDir));

    save(startDir / "tamsel.tsa", buildPackage({installerPackage("0.9.16", "b.txt")}, false).bytes);
    const stubtest::StubRun r = run(bare);
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, pleaseWaitLine());
    const auto rec = records();
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_TRUE(stubtest::contains(rec[0].beside, "b.txt"));
    EXPECT_TRUE(fs::is_empty(tempDir));
}

// A package of another writer carries no digest: what follows the image is read as ever, also
// with bytes appended behind it.
TEST_F(StubEndToEnd, APackageWithoutADigestGrownStillRuns) {
    Built b = buildPackage({installerPackage("0.9.16")}, true, false);
    b.bytes.push_back(0);
    const fs::path package = save(startDir / "PKG.EXE", b.bytes);
    const stubtest::StubRun r = run(package);
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(records().size(), 1u);
}

// A candidate beside the stub that carries a digest is whole or passed over.
TEST_F(StubEndToEnd, ACandidateBesideGrownIsPassedOver) {
    const fs::path package =
        save(startDir / "PKG.EXE", buildPackage({stubtest::appPackage(1)}).bytes);
    Built beside = buildPackage({installerPackage("0.9.16", "a.txt")}, false);
    beside.bytes.push_back(0);
    save(startDir / "a.tsa", beside.bytes);
    save(startDir / "b.tsa", buildPackage({installerPackage("0.9.16", "b.txt")}, false).bytes);

    const stubtest::StubRun r = run(package);
    EXPECT_EQ(r.status, 0) << r.errors;
    const auto rec = records();
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_TRUE(stubtest::contains(rec[0].beside, "b.txt"));
    EXPECT_TRUE(fs::is_empty(tempDir));
}

// ---- an interrupt during the check ---------------------------------------------------------

// The file open for writing as a digest source.
class FdSource : public TSDigestSource {
  public:
    explicit FdSource(int fd) : fd(fd) {}
    int readAt(std::int64_t at, void* buffer, std::uint32_t n) override {
        return int(::pread(fd, buffer, n, off_t(at)));
    }

  private:
    int fd;
};

// A sealed package of about 1.5 GiB, nearly all of it a hole: its last file is stored, with
// its data made a hole of that size. Gives the time that sealing it took, a full pass of the
// digest over it.
std::chrono::milliseconds writeLargeSealedPackage(const fs::path& path) {
    constexpr std::uint32_t HOLE = 1536u << 20;
    arcbuild::PackageSpec app = stubtest::appPackage(1);
    app.files.push_back(testsupport::storedFile("big.bin", {'x'}));
    const Built b = buildPackage({app}, true, false);
    const arcbuild::FileLayout& big = b.layout.packages[0].files.back();
    arcbuild::Bytes head(b.bytes.begin(), b.bytes.begin() + big.data);
    arcbuild::put32(head, big.header + offsetof(TSFileHeader, origSize), HOLE);
    arcbuild::put32(head, big.header + offsetof(TSFileHeader, compSize), HOLE);
    const arcbuild::Bytes trailer(b.bytes.begin() + b.layout.trailingHeader, b.bytes.end());
    const std::uint64_t trailerAt = (std::uint64_t(big.data) + HOLE + 511) & ~std::uint64_t(511);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0700);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
    EXPECT_EQ(::pwrite(fd, trailer.data(), trailer.size(), off_t(trailerAt)),
              ssize_t(trailer.size()));
    const auto started = std::chrono::steady_clock::now();
    FdSource file(fd);
    TSDigestPlace place;
    TSArcHeader header;
    TSArcExtHeader ext;
    std::uint8_t digest[TSDIGEST_SIZE];
    EXPECT_TRUE(tsDigestLocate(file, std::int64_t(trailerAt + trailer.size()), place, header, ext));
    EXPECT_EQ(tsDigestCompute(file, place, digest), TSDigestResult::DONE);
    std::uint8_t reserved[TSDIGEST_RESERVED_SIZE];
    tsDigestStore(reserved, digest);
    for (std::int64_t at : {place.leadingReserved, place.trailingReserved})
        EXPECT_EQ(::pwrite(fd, reserved, sizeof reserved, off_t(at)), ssize_t(sizeof reserved));
    ::close(fd);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started);
}

// SIGINT while the package is checked before an installed Tamsel starts: the check ends at
// once, long before a full pass could, nothing is started and nothing is left.
TEST_F(StubEndToEnd, AnInterruptDuringTheCheckEndsTheRunAtOnce) {
    installInstaller(sandbox / "installed", "0.9.16");
    const fs::path package = startDir / "PKG.EXE";
    const std::chrono::milliseconds pass = writeLargeSealedPackage(package);
    if (pass < std::chrono::milliseconds(1000)) {
        GTEST_SKIP() << "a full pass takes only " << pass.count() << " ms here";
    }
    const pid_t pid = start(package);
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sandbox.read("stub.stderr").find(checkingLine()) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(sandbox.read("stub.stderr"), checkingLine());
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    const stubtest::StubRun r = finish(pid);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - signalled);

    EXPECT_EQ(r.status, 128 + SIGINT) << r.errors;
    // The check asks between blocks of 1 MiB; a full pass of the rest takes most of a second.
    EXPECT_LT(took, std::chrono::milliseconds(250)) << "a full pass took " << pass.count() << " ms";
    EXPECT_EQ(r.errors, checkingLine());
    EXPECT_FALSE(fs::exists(sandbox / "record.txt"));
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
}

} // namespace
