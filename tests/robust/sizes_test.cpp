// Hostile sizes against real os2stub runs: a bzip2 file in the stub's own package 30000 whose
// header lies about its size, run under a small file size limit, and sparse candidates in the
// start directory that claim far more than they hold, run under an address space bound with
// their peak memory measured.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>

#include "archive/limits.h"
#include "archive/records.h"
#include "tests/robust/stub_process.h"
#include "tests/stub/e2e_support.h"
#include "tests/support/archives.h"
#include "tests/support/bytes.h"
#include "tools/arcbuild/seal.h"

namespace {

namespace fs = std::filesystem;
using arcbuild::Bytes;
using std::chrono::seconds;
using stubtest::installerPackage;
using stubtest::StubRun;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
constexpr std::uint64_t GiB = 1024 * MiB;

struct Limits {
    std::uint64_t fileSize = 0;     // RLIMIT_FSIZE in bytes; 0: unchanged
    std::uint64_t addressSpace = 0; // RLIMIT_AS in bytes; 0: unchanged
    int openFiles = 0;              // RLIMIT_NOFILE; 0: unchanged
};

struct LimitedRun {
    StubRun run;
    long peakKiB = -1; // the most resident memory of the stub (and the installer), in KiB
};

class Sizes : public stubtest::StubEndToEnd {
  protected:
    // Runs exe in the start directory under limits, set by a shell that then becomes the stub
    // (so its path is the stub's argv[0]); without core files, which the size limit would cut.
    // The shell first closes whatever descriptors beyond the standard streams the test process
    // was given, so that the stub starts as from a shell that holds only those.
    LimitedRun runLimited(const fs::path& exe, const Limits& limits) {
        std::string script = "for fd in $(ls /proc/$$/fd); do [ \"$fd\" -gt 2 ] && "
                             "eval \"exec $fd>&-\"; done; ulimit -c 0";
        if (limits.fileSize != 0) {
            script += " && ulimit -f " + std::to_string(limits.fileSize / KiB); // bash counts KiB
        }
        if (limits.addressSpace != 0) {
            script += " && ulimit -v " + std::to_string(limits.addressSpace / KiB);
        }
        if (limits.openFiles != 0) {
            script += " && ulimit -n " + std::to_string(limits.openFiles);
        }
        script += " && exec \"$0\"";
        const fs::path errPath = sandbox / "stub.stderr";
        pid_t pid =
            robusttest::spawn({"/bin/bash", "-c", script, exe.string()}, env, startDir, errPath);
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(robusttest::awaitExit(pid, robusttest::RUN_LIMIT))
            << "the stub hung and was killed";
        LimitedRun result;
        int status = 0;
        rusage usage{};
        if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
            result.run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            result.peakKiB = usage.ru_maxrss;
            EXPECT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
        }
        result.run.errors = sandbox.read("stub.stderr");
        return result;
    }
};

// --- a bzip2 file whose header lies about its size ------------------------------------------

struct LyingHeader {
    const char* name;
    std::size_t field; // offset in the file header
    std::int32_t value;
    bool named; // the message names the file (else the walk cannot go on past its header)
};
void PrintTo(const LyingHeader& c, std::ostream* os) {
    *os << c.name;
}

class SizesLyingHeader : public Sizes, public ::testing::WithParamInterface<LyingHeader> {};

// big.dat decodes to 16 MiB of zeros from a stream of a few KiB. Under a file size limit of
// 1 MiB, one write past it ends the stub with SIGXFSZ; no honest file of the package is near it.
TEST_P(SizesLyingHeader, StopsTheFileAndStartsNothing) {
    const LyingHeader& c = GetParam();
    arcbuild::PackageSpec installer = installerPackage("0.9.16");
    arcbuild::FileSpec big;
    big.name = "big.dat";
    big.data.assign(16 * MiB, 0);
    installer.files.push_back(big);
    Bytes stub;
    ASSERT_TRUE(arcbuild::readFile(OS2STUB_EXE, stub));
    arcbuild::Layout layout;
    Bytes bytes = stubtest::buildArchive({installer}, stub, &layout);
    ASSERT_FALSE(bytes.empty());
    const arcbuild::FileLayout& where = layout.packages.at(0).files.back();
    ASSERT_LT(where.compSize, 64 * KiB);
    arcbuild::put32(bytes, where.header + static_cast<std::uint32_t>(c.field),
                    static_cast<std::uint32_t>(c.value));
    fs::path package = startDir / "PKG.EXE";
    ASSERT_TRUE(arcbuild::writeFile(package.string(), bytes));
    fs::permissions(package, fs::perms::owner_all);

    LimitedRun r = runLimited(package, Limits{1 * MiB, 0});

    EXPECT_EQ(r.run.status, 1);
    const std::string member = c.named ? ": its file big.dat could not be unpacked" : "";
    EXPECT_EQ(r.run.errors, stubtest::pleaseWaitLine() + "Tamsel: Error\nThe archive " +
                                package.string() + " is damaged or incomplete" + member +
                                ". Please download it again.\n");
    EXPECT_FALSE(fs::exists(sandbox / "record.txt"));
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SizesLyingHeader,
    ::testing::Values(LyingHeader{"NegativeOrigSize", offsetof(TSFileHeader, origSize), -1, true},
                      LyingHeader{"OrigSizeBelowTheStream", offsetof(TSFileHeader, origSize), 4096,
                                  true},
                      LyingHeader{"NegativeCompSize", offsetof(TSFileHeader, compSize), -1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// An honest file of package 30000 larger than the file size limit: the stub says that the limit
// stops it, with the file, before anything is written.
TEST_F(Sizes, AFileSizeLimitBelowAnInstallerFileIsNamed) {
    arcbuild::PackageSpec installer = installerPackage("0.9.16");
    arcbuild::FileSpec big;
    big.name = "big.dat";
    big.data.assign(2 * MiB, 'b');
    big.method = arcbuild::METHOD_STORED;
    installer.files.push_back(big);
    fs::path package = makePackage(startDir / "PKG.EXE", {installer});

    LimitedRun r = runLimited(package, Limits{1 * MiB, 0});

    EXPECT_EQ(r.run.status, 1);
    EXPECT_EQ(r.run.errors, stubtest::pleaseWaitLine() +
                                "Tamsel: Error\nA file size limit of 1024 KB (ulimit -f) stops "
                                "Tamsel from being unpacked from " +
                                package.string() +
                                ": its file big.dat has 2048 KB. Please raise the limit and try "
                                "again.\n");
    EXPECT_FALSE(fs::exists(sandbox / "record.txt"));
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
}

// --- a small file system as the temporary directory ------------------------------------------

// A tmpfs of its own size as TMP, unmounted at the end; skipped where it cannot be mounted.
class SizesSmallDisk : public Sizes {
  protected:
    void TearDown() override {
        if (mounted)
            ::umount2(disk.c_str(), MNT_DETACH);
        Sizes::TearDown();
    }
    bool mountDisk(const std::string& size) {
        disk = sandbox / "disk";
        fs::create_directories(disk);
        const std::string options = "size=" + size + ",mode=0700";
        mounted = ::mount("tmpfs", disk.c_str(), "tmpfs", 0, options.c_str()) == 0;
        env["TMP"] = disk.string();
        return mounted;
    }
    fs::path disk;
    bool mounted = false;
};

// Package 30000 with 24 small files: 2400 bytes of data, but each file takes a 4 KiB page of
// the tmpfs. The stub counts what the files take on the disk, so on 64 KiB it says at once
// that 96 KB are needed; on 1 MiB it runs.
TEST_F(SizesSmallDisk, TheSpaceNeededCountsWhatTheFilesTakeOnTheDisk) {
    arcbuild::PackageSpec installer = installerPackage("0.9.16");
    for (int i = 0; i < 20; ++i) {
        arcbuild::FileSpec f;
        f.name = "part" + std::to_string(i) + ".txt";
        f.data.assign(100, 'a' + i);
        installer.files.push_back(f);
    }
    const fs::path package = makePackage(startDir / "PKG.EXE", {installer});
    if (!mountDisk("64k")) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    }
    const LimitedRun small = runLimited(package, Limits{});
    EXPECT_EQ(small.run.status, 1);
    const std::string message = stubtest::pleaseWaitLine() +
                                "Tamsel: Error\nThere is not enough space in the temporary "
                                "directory " +
                                disk.string() + "\n";
    EXPECT_EQ(small.run.errors.rfind(message, 0), 0u) << small.run.errors;
    unsigned long long needed = 0;
    ASSERT_EQ(std::sscanf(small.run.errors.c_str() + message.size(), "%llu KB are needed", &needed),
              1)
        << small.run.errors;
    EXPECT_GE(needed, 96u);
    EXPECT_FALSE(fs::exists(sandbox / "record.txt"));
    EXPECT_TRUE(fs::is_empty(disk)) << ::testing::PrintToString(names(disk));

    ASSERT_EQ(::umount2(disk.c_str(), MNT_DETACH), 0);
    ASSERT_TRUE(mountDisk("1m"));
    const LimitedRun large = runLimited(package, Limits{});
    EXPECT_EQ(large.run.status, 0) << large.run.errors;
    EXPECT_EQ(records().size(), 1u);
    EXPECT_TRUE(fs::is_empty(disk)) << ::testing::PrintToString(names(disk));
}

// --- too few file handles ---------------------------------------------------------------------

class SizesHandles : public Sizes, public ::testing::WithParamInterface<int> {};

// The sanitizers' runtime needs descriptors of its own (its type checks read the memory map):
// with fewer than 8 it reports its own failure before the stub can say anything.
#if defined(__SANITIZE_ADDRESS__)
constexpr int FEWEST_HANDLES = 8;
#else
constexpr int FEWEST_HANDLES = 5;
#endif

// With too few file handles any step could fail, each with a message of its own that would
// mislead (a damaged download, no installer, no directory): the stub says what is short.
TEST_P(SizesHandles, TooFewReadAsTooFewAndStartNothing) {
    if (GetParam() < FEWEST_HANDLES) {
        GTEST_SKIP() << "the sanitizer's runtime needs more descriptors than that";
    }
    fs::path package = makePackage(startDir / "PKG.EXE", {installerPackage("0.9.16")});

    LimitedRun r = runLimited(package, Limits{0, 0, GetParam()});

    EXPECT_EQ(r.run.status, 1);
    EXPECT_EQ(r.run.errors, "Tamsel: Error\nToo many files are open to unpack and start Tamsel: "
                            "it needs 9 more file handles. Please close some programs and try "
                            "again.\n");
    EXPECT_FALSE(fs::exists(sandbox / "record.txt"));
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
}

INSTANTIATE_TEST_SUITE_P(Limits, SizesHandles, ::testing::Values(5, 6, 7, 8, 9, 10, 11, 12, 13));

class SizesEnoughHandles : public Sizes, public ::testing::WithParamInterface<int> {};

// 14 is the fewest that a run takes from a shell that holds only the standard streams.
TEST_P(SizesEnoughHandles, ForTheWholeRun) {
    if (SANITIZED && GetParam() < 20) {
        GTEST_SKIP() << "the sanitizer's runtime holds descriptors of its own";
    }
    fs::path package = makePackage(startDir / "PKG.EXE", {installerPackage("0.9.16")});
    LimitedRun r = runLimited(package, Limits{0, 0, GetParam()});
    EXPECT_EQ(r.run.status, 0) << r.run.errors;
    EXPECT_EQ(records().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Limits, SizesEnoughHandles, ::testing::Values(14, 20));

// --- too little memory -----------------------------------------------------------------------

struct MemoryCase {
    const char* name;
    int mib;     // the address space bound
    bool script; // an install script, decoded when the archive is opened
};
void PrintTo(const MemoryCase& c, std::ostream* os) {
    *os << c.name;
}

class SizesAddressSpace : public Sizes, public ::testing::WithParamInterface<MemoryCase> {};

// A sound sealed package under an address space bound of a few MiB: the run works, or it says
// that memory ran short (opening the archive, checking its digest or unpacking a file); it never
// calls the download damaged, and it leaves nothing behind.
TEST_P(SizesAddressSpace, WorksOrSaysMemoryNeverDamaged) {
    if (SANITIZED) {
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address space bound";
    }
    const MemoryCase& c = GetParam();
    arcbuild::ArchiveSpec recipe;
    if (c.script)
        recipe.script = "install script";
    recipe.packages = {installerPackage("0.9.16")};
    arcbuild::FileSpec big;
    big.name = "big.dat";
    big.data = testsupport::noise(2 * MiB, 7);
    recipe.packages[0].files.push_back(big);
    Bytes stub, bytes;
    ASSERT_TRUE(arcbuild::readFile(OS2STUB_EXE, stub));
    std::string error;
    ASSERT_TRUE(arcbuild::build(recipe, stub, bytes, nullptr, &error)) << error;
    ASSERT_TRUE(arcbuild::sealDigest(bytes, nullptr, &error)) << error;
    const fs::path package = startDir / "PKG.EXE";
    ASSERT_TRUE(arcbuild::writeFile(package.string(), bytes));
    fs::permissions(package, fs::perms::owner_all);

    LimitedRun r = runLimited(package, Limits{0, std::uint64_t(c.mib) * MiB});

    EXPECT_EQ(r.run.errors.find("damaged"), std::string::npos) << r.run.errors;
    if (r.run.status == 0) {
        EXPECT_EQ(records().size(), 1u);
    } else {
        EXPECT_EQ(r.run.status, 1);
        EXPECT_NE(r.run.errors.find("There is not enough memory to check and unpack Tamsel from " +
                                    package.string()),
                  std::string::npos)
            << r.run.errors;
        EXPECT_FALSE(fs::exists(sandbox / "record.txt"));
    }
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
}

std::vector<MemoryCase> memoryCases() {
    static std::vector<std::string> names;
    std::vector<MemoryCase> out;
    names.reserve(32);
    for (int mib : {3, 4, 5, 6, 8, 12, 64})
        for (bool script : {true, false}) {
            names.push_back(std::to_string(mib) + "MiB" + (script ? "WithScript" : "NoScript"));
            out.push_back({names.back().c_str(), mib, script});
        }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Bounds, SizesAddressSpace, ::testing::ValuesIn(memoryCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- sparse candidates that claim more than they hold ---------------------------------------

// A header alone (version 3, no trailing copy), its extended data size patched; whatever is
// appended follows the header directly.
Bytes claimsExtendedData(std::int32_t size) {
    arcbuild::ArchiveSpec recipe;
    recipe.trailingCopy = false;
    recipe.extHeader = false;
    Bytes bytes;
    std::string error;
    EXPECT_TRUE(arcbuild::build(recipe, {}, bytes, nullptr, &error)) << error;
    arcbuild::put32(bytes, offsetof(TSArcHeader, extDataSize), static_cast<std::uint32_t>(size));
    return bytes;
}

// 32767 package headers of 32767 files each: over a billion file headers, package 30000 among
// them. All of them point at the file's first byte.
Bytes claimsBillionFileHeaders() {
    Bytes bytes = claimsExtendedData(0);
    testsupport::appendBillionFileHeaders(bytes);
    return bytes;
}

struct SparseCase {
    const char* name;
    std::function<Bytes()> make;
    std::uint64_t length; // of the file, all but its first bytes a hole
    // The stub's bound: room for what the file claims where that takes one allocation, so that
    // a reader that makes it shows in the peak memory instead of failing as the refusal does.
    std::uint64_t addressSpace;
};
void PrintTo(const SparseCase& c, std::ostream* os) {
    *os << c.name;
}

class SizesSparseCandidate : public Sizes, public ::testing::WithParamInterface<SparseCase> {};

// The stub's own archive lacks the installer; the sparse candidate sorts before the good one.
TEST_P(SizesSparseCandidate, IsRefusedWithLittleMemoryAndTheNextOneRuns) {
    if (SANITIZED) {
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address space bound";
    }
    const SparseCase& c = GetParam();
    fs::path package = makePackage(sandbox / "pkg" / "PKG.EXE", {stubtest::appPackage(1)});
    fs::path hostile = startDir / "a-claims.tsa";
    ASSERT_TRUE(arcbuild::writeFile(hostile.string(), c.make()));
    fs::resize_file(hostile, c.length);
    ASSERT_TRUE(stubtest::writeArchive(startDir / "b-good.tsa",
                                       {installerPackage("0.9.16", "from-good.txt")}));

    LimitedRun r = runLimited(package, Limits{0, c.addressSpace});

    EXPECT_EQ(r.run.status, 0) << r.run.errors;
    EXPECT_EQ(r.run.errors, stubtest::pleaseWaitLine());
    auto rec = records();
    ASSERT_EQ(rec.size(), 1u) << r.run.errors;
    EXPECT_NE(std::find(rec[0].beside.begin(), rec[0].beside.end(), "from-good.txt"),
              rec[0].beside.end())
        << ::testing::PrintToString(rec[0].beside);
    EXPECT_GT(r.peakKiB, 0);
    EXPECT_LT(r.peakKiB, static_cast<long>(64 * MiB / KiB));
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
}

// A billion file headers pass the check against the file's length only in a file of 306 GB.
INSTANTIATE_TEST_SUITE_P(
    Cases, SizesSparseCandidate,
    ::testing::Values(SparseCase{"ExtendedDataOf2GB", [] { return claimsExtendedData(INT32_MAX); },
                                 3 * GiB, 3 * GiB},
                      SparseCase{"BillionFileHeaders", claimsBillionFileHeaders, 320 * GiB,
                                 256 * MiB}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The stub's own archive with more file headers than the reader's catalogue takes: 33 packages
// of 32767 files, the file stretched by a hole in front of its trailing copy to the length that
// they need. The stub says that its package is too large for it, with the numbers.
TEST_F(Sizes, OwnArchiveBeyondTheCatalogueLimitIsTooLargeForTheStub) {
    constexpr int PACKAGES = 33;
    constexpr std::int16_t FULL = 0x7FFF;
    static_assert(PACKAGES * std::int64_t(FULL) > TSARC_MAX_CATALOGUE_ENTRIES, "the premise");
    std::vector<arcbuild::PackageSpec> packages{installerPackage("0.9.16")};
    for (std::int16_t i = 1; i < PACKAGES; ++i)
        packages.push_back(stubtest::appPackage(i));
    const fs::path exe = makePackage(sandbox / "pkg" / "PKG.EXE", packages);
    Bytes bytes;
    ASSERT_TRUE(arcbuild::readFile(exe.string(), bytes));
    // The package table follows the leading header, the extended header, the script and the
    // extended data; the trailing extended header names the leading header's position.
    auto le = [&bytes](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = n; i-- > 0;)
            v = v << 8 | bytes.at(at + std::size_t(i));
        return v;
    };
    const std::size_t lead = le(bytes.size() - TSARC_EXT_HEADER_SIZE + 4, 4);
    const std::size_t table = lead + TSARC_HEADER_SIZE + TSARC_EXT_HEADER_SIZE +
                              le(lead + offsetof(TSArcHeader, compScriptSize), 2) +
                              le(lead + offsetof(TSArcHeader, extDataSize), 4);
    for (int p = 0; p < PACKAGES; ++p)
        arcbuild::put16(bytes, std::uint32_t(table + p * TSPACK_HEADER_SIZE + 2), FULL);
    // The trailing copy moves behind a hole that the headers could fill.
    const std::size_t trailing = bytes.size() - TSARC_HEADER_SIZE - TSARC_EXT_HEADER_SIZE;
    const std::uint64_t moved =
        (trailing + std::uint64_t(PACKAGES) * FULL * TSFILE_HEADER_SIZE + 511) &
        ~std::uint64_t(511);
    {
        std::FILE* f = std::fopen(exe.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, trailing, f), trailing);
        ASSERT_EQ(fseeko(f, off_t(moved), SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(bytes.data() + trailing, 1, bytes.size() - trailing, f),
                  bytes.size() - trailing);
        ASSERT_EQ(std::fclose(f), 0);
    }
    const StubRun r = run(exe);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("is too large for this stub: it has " +
                            std::to_string(PACKAGES * std::int64_t(FULL)) +
                            " files in one archive, more than the " +
                            std::to_string(TSARC_MAX_CATALOGUE_ENTRIES) + " that this stub reads"),
              std::string::npos)
        << r.errors;
    EXPECT_EQ(r.errors.find("No sufficient Tamsel"), std::string::npos) << r.errors;
    EXPECT_TRUE(records().empty());
}

} // namespace
