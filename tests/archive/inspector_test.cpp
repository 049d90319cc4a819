// The inspector, run as a process on archives made by the builder.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/archive/fixture.h"
#include "tests/support/child.h"
#include "tests/support/exefixture.h"

namespace {

struct Outcome {
    int exitCode = -1;
    std::string output;
};

// The shell splits args, so a path must go through quoted() first. The 2>&1 folds error messages
// into output, which lets the failure tests compare them along with the listing.
Outcome inspect(const std::string& args) {
    const testsupport::ChildRun run =
        testsupport::runShell(std::string(ARCINSPECT_PATH) + " " + args + " 2>&1");
    return {run.end.exitStatus(), run.out};
}

std::string quoted(const std::string& path) {
    return testsupport::shellQuoted(path);
}

class ArchiveOpenInspector : public testsupport::SandboxTest {};

// Compares the complete listing with text put together from the recipe (names, sizes, times) and
// from the builder's layout (offsets, compressed sizes). One extra, missing or reordered line
// fails it. The archive follows the executable directly, so its offset is the executable's size.
TEST_F(ArchiveOpenInspector, ListsAnAppendedArchive) {
    const arcbuild::Bytes exe = testsupport::makeInstallerExe("0.9.16", "stub");
    const arcbuild::ArchiveSpec recipe = fixture::sampleRecipe();
    const fixture::Built b = fixture::build(recipe, exe);
    const Outcome run = inspect(quoted(fixture::writeTo(sandbox, "setup.exe", b.bytes)));
    ASSERT_EQ(run.exitCode, 0) << run.output;

    std::ostringstream want;
    want << "version: 4\n"
         << "targetPath: \"C:\\Apps\\Tamsel\\\"\n"
         << "infoText1: \"Sample package\"\n"
         << "infoText2: \"second line\"\n"
         << "infoText3: \"third line\"\n"
         << "infoWords: 12 -3\n"
         << "archiveOffset: " << exe.size() << "\n"
         << "packages: 2\n"
         << "script: " << recipe.script.size() << " bytes (" << b.layout.compScriptSize
         << " compressed)\n"
         << "extended data: 9 bytes\n";
    // One entry per file in recipe order: two for the installer package, then one for docs. The
    // last is easy to check by hand: 86400 seconds are one day, hence midnight on 2 January 1970,
    // in UTC.
    const char* times[] = {"2023-11-14 22:13:20 (1700000000)", "2020-09-13 12:26:40 (1600000000)",
                           "1970-01-02 00:00:00 (86400)"};
    // Runs on across packages, unlike f, which restarts at 0 in each; readme.txt is file 0 of its
    // package but takes times[2].
    int t = 0;
    for (std::size_t p = 0; p < recipe.packages.size(); ++p) {
        const arcbuild::PackageSpec& ps = recipe.packages[p];
        want << "package " << p << ": index " << ps.index << " \"" << ps.name << "\" files "
             << ps.files.size() << " first header at " << b.layout.packages[p].files[0].header
             << "\n";
        for (std::size_t f = 0; f < ps.files.size(); ++f) {
            const arcbuild::FileSpec& fs = ps.files[f];
            char crc[16];
            // The checksum is taken over the file's uncompressed data, also for files stored with
            // bzip2.
            std::snprintf(crc, sizeof crc, "0x%08X",
                          tsCrc(TSCRC_START, fs.data.data(), fs.data.size()));
            want << "  file " << f << ": \"" << fs.name << "\" method " << fs.method << " size "
                 << fs.data.size() << " compressed " << b.layout.packages[p].files[f].compSize
                 << " time " << times[t++] << " crc " << crc << "\n";
        }
    }
    EXPECT_EQ(run.output, want.str());
}

TEST_F(ArchiveOpenInspector, MarksAFileHeaderWithAWrongMagic) {
    fixture::Built b = fixture::build(fixture::sampleRecipe());
    // Overwrites the first two bytes of readme.txt's file header, where the magic stands. The
    // listing must still show the entry, mark it and exit with 0.
    arcbuild::put16(b.bytes, b.layout.packages[1].files[0].header, 0x1234);
    const Outcome run = inspect(quoted(fixture::writeTo(sandbox, "a.tsa", b.bytes)));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find("\"readme.txt\" method 1"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" BAD MAGIC\n"), std::string::npos) << run.output;
}

TEST_F(ArchiveOpenInspector, ReportsAFailedOpen) {
    const std::string junk = fixture::writeTo(sandbox, "junk.bin", fixture::filler(5000));
    const Outcome noHeader = inspect(quoted(junk));
    EXPECT_EQ(noHeader.exitCode, 1);
    EXPECT_EQ(noHeader.output, "arcinspect: " + junk + ": not an archive (no archive header)\n");
    const std::string absent = (sandbox / "absent.tsa").string();
    const Outcome missing = inspect(quoted(absent));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.output, "arcinspect: " + absent + ": no such file\n");
    // With no arguments at all the exit code is 2, which keeps wrong usage apart from an archive
    // that fails to open, 1.
    EXPECT_EQ(inspect("").exitCode, 2);
}

} // namespace
