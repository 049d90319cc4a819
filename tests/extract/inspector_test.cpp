// The inspector's test mode on archives built by the builder: verdicts, exit codes, and
// nothing left behind in the temporary directory.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "tests/extract/fixture.h"

namespace fs = std::filesystem;
using namespace extract;

namespace {

// Each test writes an archive to the sandbox, in some cases after altering bytes of the built
// image, and runs the inspector on it as a separate process through the shell. inspect() hands
// back the exit code and the merged output, which the tests search for one verdict line per file.
// The fixture gives the program a temporary directory of its own, so anything left behind shows up
// as an entry there.
struct Inspection {
    // Stays -1 when popen fails, which matches neither the 0 nor the 1 that the tests expect.
    int exitCode = -1;
    std::string output;
};

// Runs arcinspect -t on path with TMPDIR set to tmp.
Inspection inspect(const std::string& path, const fs::path& tmp) {
    // The single quotes keep paths with spaces whole, so no path may itself contain a single
    // quote.
    const std::string cmd =
        "TMPDIR='" + tmp.string() + "' '" + ARCINSPECT_PATH + "' -t '" + path + "' 2>&1";
    Inspection r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[512];
    // A line longer than 511 characters arrives in pieces that the appending joins again.
    while (std::fgets(buf, sizeof buf, p))
        r.output += buf;
    const int status = pclose(p);
    // pclose gives a wait status, not the exit code: on Linux an exit with 1 arrives as 256.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class ExtractInspector : public ExtractTest {
  protected:
    // Lies beside out, so outListing() does not see it.
    fs::path tmp() const { return sandbox / "tmp"; }
    void SetUp() override {
        ExtractTest::SetUp();
        fs::create_directories(tmp());
    }
};

arcbuild::ArchiveSpec twoPackages() {
    arcbuild::ArchiveSpec recipe = onePackage(
        {storedFile("tamsel.exe", text(3000)), bzip2File("help\\tamsel.hlp", noise(40000))});
    recipe.packages.push_back({7, "extra", {bzip2File("extra.dat", text(1000))}});
    return recipe;
}

TEST_F(ExtractInspector, SoundArchiveVerifies) {
    writeArchive(build(twoPackages()).bytes);
    const Inspection r = inspect(archivePath(), tmp());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("OK tamsel.exe\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("OK help\\tamsel.hlp\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("OK extra.dat\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("FAILED"), std::string::npos) << r.output;
    EXPECT_TRUE(fs::is_empty(tmp()));
    // The child inherits out as its current directory, so files extracted by relative name would
    // show here.
    EXPECT_TRUE(outListing().empty());
}

TEST_F(ExtractInspector, DamagedFilesAreNamedWithTheirReason) {
    Built b = build(twoPackages());
    // Flipping one bit guarantees a checksum that differs from the right one, while the data stay
    // whole.
    b.bytes[b.header(0) + offsetof(TSFileHeader, crc)] ^= 1;
    b.bytes[b.data(1)] = 'X'; // no bzip2 stream header
    writeArchive(b.bytes);
    const Inspection r = inspect(archivePath(), tmp());
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("FAILED tamsel.exe: checksum mismatch\n"), std::string::npos)
        << r.output;
    // bzlib's BZ_DATA_ERROR_MAGIC is -5.
    EXPECT_NE(r.output.find("FAILED help\\tamsel.hlp: bzip2 error -5"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("OK extra.dat\n"), std::string::npos) << r.output;
    EXPECT_TRUE(fs::is_empty(tmp()));
}

// Causes that no report of the callback protocol tells apart are named from the outcome of
// the attempt, not guessed from what was written.
TEST_F(ExtractInspector, FailedAttemptsNameTheirRealCause) {
    Built b = build(twoPackages());
    // As a signed 32-bit number this is -1.
    arcbuild::put32(b.bytes, b.header(0) + offsetof(TSFileHeader, origSize), 0xFFFFFFFF);
    // The data still decode to 40000 bytes, far past the 100 now declared.
    arcbuild::put32(b.bytes, b.header(1) + offsetof(TSFileHeader, origSize), 100);
    writeArchive(b.bytes);
    const Inspection r = inspect(archivePath(), tmp());
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("FAILED tamsel.exe: negative size in its header\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("FAILED help\\tamsel.hlp: decodes to more than its size\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("OK extra.dat\n"), std::string::npos) << r.output;
    EXPECT_TRUE(fs::is_empty(tmp()));
}

TEST_F(ExtractInspector, ArchiveThatDoesNotOpen) {
    sandbox.write("a.tsa", "no archive here");
    const Inspection r = inspect(archivePath(), tmp());
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("15013"), std::string::npos) << r.output;
}

} // namespace
