// arcinspect's modes on archives made by the builder: the listing line by line, the test mode
// on damaged and truncated archives (writing nothing anywhere), extraction with the stub's
// rules, and the messages that tell why an archive does not open.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <functional>
#include <sstream>

#include "archive/digest.h"
#include "archive/records.h"
#include "tests/support/exefixture.h"
#include "tests/support/sandbox.h"
#include "tests/tools/bytes.h"
#include "tests/tools/tool_run.h"
#include "tools/arcbuild/seal.h"

namespace fs = std::filesystem;

namespace {

using arcbuild::Bytes;
using tooltest::ToolRun;

arcbuild::FileSpec file(const std::string& name, const Bytes& data, std::int16_t method,
                        std::int32_t time = 1700000000) {
    arcbuild::FileSpec f;
    f.name = name;
    f.data = data;
    f.method = method;
    f.fileTime = f.fileTime2 = time;
    return f;
}

// Text that bzip2 shrinks well, so that the builder keeps the method asked for.
Bytes lines(std::size_t n, unsigned seed) {
    std::string text;
    for (unsigned i = 0; text.size() < n; ++i)
        text += "line " + std::to_string(i * seed % 977) + " of the sample\r\n";
    text.resize(n);
    return arctest::bytesOf(text);
}

// Package 30000 with a stored and a compressed file, package 7 with one compressed file: the
// last file's data end the archive but for the trailing copy.
arcbuild::ArchiveSpec sample() {
    arcbuild::ArchiveSpec recipe;
    recipe.packages.push_back(
        {30000,
         "Tamsel",
         {file("tamsel.exe", arctest::bytesOf("installer"), arcbuild::METHOD_STORED),
          file("help\\tamsel.hlp", lines(40000, 3), arcbuild::METHOD_BZIP2, 1600000000)}});
    recipe.packages.push_back(
        {7, "Extra", {file("extra.dat", lines(30000, 4), arcbuild::METHOD_BZIP2)}});
    return recipe;
}

class Inspector : public testsupport::SandboxTest {
  public:
    void SetUp() override { fs::create_directories(tmp()); }

    fs::path tmp() const { return sandbox / "tmp"; }
    fs::path dir() const { return sandbox.path(); }

    // Builds the recipe behind prefix into bytes; save writes them.
    void write(const arcbuild::ArchiveSpec& recipe, const Bytes& prefix = {}) {
        ASSERT_TRUE(arcbuild::build(recipe, prefix, bytes, &layout, nullptr));
    }
    void save(const std::string& name = "a.tsa") {
        sandbox.write(name, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    }

    ToolRun inspect(std::vector<std::string> args) {
        return tooltest::runTool(ARCINSPECT_PATH, args, sandbox.path().string(),
                                 {{"TZ", "UTC0"}, {"TMPDIR", tmp().string()}});
    }

    Bytes bytes;
    arcbuild::Layout layout;
};

// What sha256sum prints for the file: "<hex>  <name>".
std::string sha256sumLine(const fs::path& dir, const std::string& name) {
    const ToolRun r = tooltest::runTool("/usr/bin/sha256sum", {name}, dir.string());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
}

TEST_F(Inspector, ListsOneLinePerFileWithTotals) {
    write(sample());
    save();
    const ToolRun r = inspect({"-l", "a.tsa"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Digest: none (built without a digest)\n"
                     "SHA-256: " +
                         sha256sumLine(dir(), "a.tsa") +
                         "\n"
                         "Package          Length  Date       Time   Name\n"
                         "------------ ----------  ---------- -----  ----\n"
                         "30000 Tamsel          9  2023-11-14 22:13  tamsel.exe\n"
                         "30000 Tamsel      40000  2020-09-13 12:26  help\\tamsel.hlp\n"
                         "7 Extra           30000  2023-11-14 22:13  extra.dat\n"
                         "             ----------                    ----\n"
                         "                  70009                    3 files\n");
    // -p keeps to one package.
    const ToolRun one = inspect({"-l", "-p", "7", "a.tsa"});
    EXPECT_EQ(one.out.find("tamsel.exe"), std::string::npos) << one.out;
    EXPECT_NE(one.out.find("7 Extra      30000  2023-11-14 22:13  extra.dat\n"), std::string::npos)
        << one.out;
    EXPECT_NE(one.out.find(" 1 file\n"), std::string::npos) << one.out;
}

std::string hex8(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(v));
    return buf;
}

// -lv adds what unzip -v adds: the method, the compressed size and what it saved, the time to
// the second and the checksum, for each file and in the totals.
TEST_F(Inspector, VerboseListAddsMethodSizeTimeAndChecksum) {
    arcbuild::ArchiveSpec recipe;
    recipe.packages.push_back(
        {1,
         "App",
         {file("a.txt", arctest::bytesOf("stored"), arcbuild::METHOD_STORED, 1700000007),
          file("b.txt", Bytes(10000, 'b'), arcbuild::METHOD_BZIP2)}});
    write(recipe);
    save();
    const arcbuild::FileLayout& b = layout.packages[0].files[1];
    auto crcOf = [&](const arcbuild::FileLayout& f) {
        const std::size_t at = f.header + offsetof(TSFileHeader, crc);
        return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 |
               std::uint32_t(bytes[at + 2]) << 16 | std::uint32_t(bytes[at + 3]) << 24;
    };
    const std::string packed = std::to_string(b.compSize);
    const std::string saved = std::to_string((10000 - b.compSize) * 100 / 10000) + "%";
    const std::string total = std::to_string(6 + b.compSize);
    const std::string totalSaved = std::to_string((10006 - (6 + b.compSize)) * 100 / 10006) + "%";
    auto right = [](const std::string& t, std::size_t w) {
        return std::string(w - t.size(), ' ') + t;
    };
    const ToolRun r = inspect({"-lv", "a.tsa"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string table = r.out.substr(r.out.find("Package"));
    EXPECT_EQ(table,
              "Package     Length  Method       Size  Cmpr  Date       Time      Checksum  Name\n"
              "------- ---------- ------- ---------- -----  ---------- --------  --------  ----\n"
              "1 App            6  stored          6    0%  2023-11-14 22:13:27  " +
                  hex8(crcOf(layout.packages[0].files[0])) +
                  "  a.txt\n"
                  "1 App        10000   bzip2 " +
                  right(packed, 10) + " " + right(saved, 5) + "  2023-11-14 22:13:20  " +
                  hex8(crcOf(b)) +
                  "  b.txt\n"
                  "        ----------         ---------- -----                                 "
                  "----\n"
                  "             10006         " +
                  right(total, 10) + " " + right(totalSaved, 5) +
                  "                                 2 files\n");
}

// A sealed file as it was built: -l says its digest was checked and prints the SHA-256 that
// sha256sum prints, the value a user compares with a published checksum.
TEST_F(Inspector, SoundSealedFileIsCheckedAndItsSha256Shown) {
    write(sample());
    std::uint8_t digest[TSDIGEST_SIZE];
    ASSERT_TRUE(arcbuild::sealDigest(bytes, digest));
    char hex[TSDIGEST_HEX_SIZE];
    tsDigestHex(digest, hex);
    save();
    const ToolRun l = inspect({"-l", "a.tsa"});
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(l.out.substr(0, l.out.find('\n')),
              "Digest: " + std::string(hex) + " (checked: the file is as it was built)");
    EXPECT_NE(l.out.find("\nSHA-256: " + sha256sumLine(dir(), "a.tsa") + "\n"), std::string::npos)
        << l.out;
    const ToolRun t = inspect({"-t", "a.tsa"});
    EXPECT_EQ(t.status, 0) << t.out << t.err;
    EXPECT_EQ(t.out.substr(0, t.out.find('\n')), "digest OK");
}

enum class Prefix { NONE, SMALL_STUB, LARGE_STUB };

// A damage done to a sealed file, and the words every mode must find for it.
struct Damage {
    const char* name;
    long change; // > 0: bytes appended; < 0: bytes cut from the end; 0: a data byte flipped
    bool inLastHeader = false; // instead: cut to change bytes into the last file header
};

void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

class InspectorDamage : public Inspector,
                        public ::testing::WithParamInterface<std::tuple<Prefix, Damage>> {};

// Cut short by any length, grown by a few bytes or by more than the trailing copy's alignment,
// or with a byte changed: -l, -lv and -t each fail and name what happened to the file, behind
// the stub's size of executable (whose leading header lies beyond the reader's scan) as well
// as in a plain archive.
TEST_P(InspectorDamage, EveryModeNamesTheDamage) {
    const Prefix prefix = std::get<0>(GetParam());
    const Damage& damage = std::get<1>(GetParam());
    Bytes exe;
    if (prefix != Prefix::NONE)
        exe = testsupport::makeInstallerExe("0.9.16", "stub");
    if (prefix == Prefix::LARGE_STUB)
        exe.resize(290000, 0);
    write(sample(), exe);
    ASSERT_TRUE(arcbuild::sealDigest(bytes));
    const std::size_t built = bytes.size();
    std::string expected;
    if (damage.inLastHeader) {
        bytes.resize(layout.packages[1].files[0].header + damage.change);
        expected = "truncated: the file ends at offset " + std::to_string(bytes.size()) + ", ";
    } else if (damage.change > 0) {
        bytes.resize(built + damage.change, 0xEE);
        expected = "grown: the archive ends at offset " + std::to_string(built) +
                   ", but the file goes on for " + std::to_string(damage.change) + " byte";
    } else if (damage.change < 0) {
        bytes.resize(built + damage.change);
        expected = "truncated: the file ends at offset " + std::to_string(bytes.size()) + ", ";
    } else {
        bytes[layout.packages[0].files[0].data] ^= 0x20;
        expected = "digest does not match";
    }
    save();
    for (const char* mode : {"-l", "-lv", "-t"}) {
        const ToolRun r = inspect({mode, "a.tsa"});
        EXPECT_EQ(r.status, 1) << mode << "\n" << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(expected), std::string::npos)
            << mode << ": " << expected << "\n"
            << r.out << r.err;
        EXPECT_EQ((r.out + r.err).find("is sound, but the reader does not find it"),
                  std::string::npos)
            << r.err;
    }
}

const Damage DAMAGES[] = {
    {"Flipped", 0},
    {"Cut1", -1},
    {"Cut100", -100},
    {"Cut500", -500},
    {"Cut572", -572},
    {"Cut1000", -1000},
    {"Grown1", 1},
    {"Grown10", 10},
    {"Grown511", 511},
    {"Grown512", 512},
    {"Grown2000", 2000},
    // A walk of the file headers meets the end of the file there, not in the data.
    {"CutAtTheLastFileHeader", 0, true},
    {"CutInsideTheLastFileHeader", 1, true},
    {"CutInTheLastFileName", 100, true},
};

std::string damageName(const ::testing::TestParamInfo<std::tuple<Prefix, Damage>>& info) {
    static const char* const prefixes[] = {"Plain", "SmallStub", "LargeStub"};
    return std::string(prefixes[int(std::get<0>(info.param))]) + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Files, InspectorDamage,
                         ::testing::Combine(::testing::Values(Prefix::NONE, Prefix::SMALL_STUB,
                                                              Prefix::LARGE_STUB),
                                            ::testing::ValuesIn(DAMAGES)),
                         damageName);

// Cut anywhere from the trailing copy back into the last file's header, a package behind a
// large stub reads as truncated: the file is not whole, whichever record the cut falls in.
TEST_F(Inspector, EveryCutOfAPackageBehindAStubReadsAsTruncated) {
    Bytes exe = testsupport::makeInstallerExe("0.9.16", "stub");
    exe.resize(290000, 0);
    write(sample(), exe);
    const Bytes whole = bytes;
    const std::size_t lastHeader = layout.packages[1].files[0].header;
    // Every seventh length, and each of the last header's first bytes, where the walk meets
    // part of a header rather than none.
    std::vector<std::size_t> lengths;
    for (std::size_t length = whole.size() - 1; length > lastHeader + 8; length -= 7)
        lengths.push_back(length);
    for (std::size_t length = lastHeader; length <= lastHeader + 8; ++length)
        lengths.push_back(length);
    for (const std::size_t length : lengths) {
        bytes.assign(whole.begin(), whole.begin() + length);
        save();
        const ToolRun r = inspect({"-t", "-q", "a.tsa"});
        EXPECT_EQ(r.status, 1) << length;
        EXPECT_NE((r.out + r.err)
                      .find("truncated: the file ends at offset " + std::to_string(length) + ", "),
                  std::string::npos)
            << r.out << r.err;
    }
}

// Without a digest a file that grew reads as ever, but one cut inside its trailing copy (which
// only a cut leaves half there) or inside a file header is still called truncated.
TEST_F(Inspector, UnsealedFileCutInItsTrailingCopyIsTruncated) {
    write(sample());
    const std::size_t built = bytes.size();
    bytes.resize(built - 100);
    save();
    const ToolRun t = inspect({"-t", "a.tsa"});
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(t.out.substr(0, t.out.find('\n')), "no digest (built without one)");
    EXPECT_NE(t.out.find("\ntruncated: the file ends at offset " + std::to_string(built - 100) +
                         ", inside the trailing copy of the archive header at offset " +
                         std::to_string(layout.trailingHeader) +
                         ": 100 bytes short of the "
                         "archive's end at offset " +
                         std::to_string(built) + "\n"),
              std::string::npos)
        << t.out;
    EXPECT_EQ(t.err, "arcinspect: a.tsa: truncated, though every one of its 3 files decodes\n");
    const ToolRun l = inspect({"-l", "a.tsa"});
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.out.substr(0, l.out.find('\n')),
              "Digest: none (built without a digest); the file is truncated");

    // A file header that the end cuts in its name is no header the reader could trust.
    write(sample());
    const std::uint32_t last = layout.packages[1].files[0].header;
    bytes.resize(last + 30);
    save();
    const ToolRun cut = inspect({"-t", "-q", "a.tsa"});
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.out.find("truncated: the file ends at offset " + std::to_string(last + 30) +
                           ", inside its header at offset " + std::to_string(last) + "\n"),
              std::string::npos)
        << cut.out;

    write(sample());
    bytes.resize(built + 10, 0xEE);
    save();
    EXPECT_EQ(inspect({"-t", "-q", "a.tsa"}).status, 0);
    EXPECT_EQ(inspect({"-l", "a.tsa"}).status, 0);
}

// Counts read as counts: one file, not "1 files".
TEST_F(Inspector, CountsOfOneAreSingular) {
    arcbuild::ArchiveSpec recipe;
    recipe.packages.push_back({1, "App", {file("a.txt", arctest::bytesOf("a"), 0)}});
    write(recipe);
    save();
    EXPECT_EQ(inspect({"-t", "-q", "a.tsa"}).out, "No errors in 1 file of a.tsa\n");
    EXPECT_NE(inspect({"-l", "a.tsa"}).out.find(" 1 file\n"), std::string::npos);
    EXPECT_NE(inspect({"-t", "-v", "a.tsa"}).out.find("a.txt: OK (stored, 1 byte, 1 compressed)\n"),
              std::string::npos);
    const Bytes whole = bytes;
    bytes.resize(layout.packages[0].files[0].data);
    save();
    EXPECT_NE(inspect({"-t", "a.tsa"}).out.find(", 1 byte before the end of this file's data\n"),
              std::string::npos);
    bytes = whole;
    bytes[layout.packages[0].files[0].header + offsetof(TSFileHeader, crc)] ^= 1;
    save();
    EXPECT_EQ(inspect({"-t", "-q", "a.tsa"}).err, "arcinspect: a.tsa: 1 of 1 file bad\n");
}

// A name that holds an escape sequence is printed visible in every mode, so that it cannot hide
// the verdicts behind it on a terminal.
class InspectorNames : public Inspector, public ::testing::WithParamInterface<const char*> {};

TEST_P(InspectorNames, ShowControlCharactersVisibly) {
    arcbuild::ArchiveSpec recipe;
    recipe.packages.push_back(
        {1, "App\x07", {file("x01.bin OK\x1b[8m", arctest::bytesOf("data"), 0)}});
    write(recipe);
    save();
    std::vector<std::string> args = {"a.tsa"};
    if (*GetParam())
        args.insert(args.begin(), GetParam());
    if (std::string(GetParam()) == "-x")
        args.insert(args.begin() + 1, "out");
    const ToolRun r = inspect(args);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string all = r.out + r.err;
    EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
    EXPECT_EQ(all.find('\x07'), std::string::npos) << all;
    EXPECT_NE(all.find("x01.bin OK\\x1B[8m"), std::string::npos) << all;
}

INSTANTIATE_TEST_SUITE_P(Modes, InspectorNames, ::testing::Values("", "-l", "-t", "-x"),
                         [](const auto& info) {
                             const std::string m = info.param;
                             return m.empty() ? std::string("Dump") : m.substr(1);
                         });

TEST_F(Inspector, TestNamesEachDamagedFileAndWritesNothing) {
    write(sample());
    const auto& files = layout.packages[0].files;
    bytes[files[0].header + offsetof(TSFileHeader, crc)] ^= 1;
    bytes[files[1].data] = 'X'; // no bzip2 stream header
    save();
    const std::vector<std::string> before = sandbox.listing();
    const ToolRun r = inspect({"-t", "a.tsa"});
    EXPECT_EQ(r.status, 1);
    const std::string at0 = std::to_string(files[0].data);
    EXPECT_NE(r.out.find("[30000 Tamsel] tamsel.exe: damaged at offset " + at0 + ": checksum "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("[30000 Tamsel] help\\tamsel.hlp: damaged at offset "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("no bzip2 stream header\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[7 Extra] extra.dat: OK\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "arcinspect: a.tsa: 2 of 3 files bad\n");
    EXPECT_TRUE(fs::is_empty(tmp()));
    EXPECT_EQ(sandbox.listing(), before);
}

// The sizes in a header bind as they do in the stub: none may be negative, and no file may
// decode to more than its header says.
TEST_F(Inspector, TestHoldsFilesToTheirHeadersSizes) {
    write(sample());
    const auto& files = layout.packages[0].files;
    arcbuild::put32(bytes, files[0].header + offsetof(TSFileHeader, origSize), 0xFFFFFFFF);
    arcbuild::put32(bytes, files[1].header + offsetof(TSFileHeader, origSize), 100);
    save();
    const ToolRun r = inspect({"-t", "a.tsa"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("[30000 Tamsel] tamsel.exe: damaged at offset " +
                         std::to_string(files[0].header) + ": negative size in its header\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("help\\tamsel.hlp: damaged at offset "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(": decodes to more than the header's 100 bytes\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("[7 Extra] extra.dat: OK\n"), std::string::npos) << r.out;
    // Stored data longer than the header says are refused the same way.
    write(sample());
    arcbuild::put32(bytes, layout.packages[0].files[0].header + offsetof(TSFileHeader, origSize),
                    4);
    save();
    EXPECT_NE(inspect({"-t", "a.tsa"})
                  .out.find("tamsel.exe: damaged at offset " +
                            std::to_string(layout.packages[0].files[0].data) +
                            ": decodes to more than the header's 4 bytes"),
              std::string::npos);
}

TEST_F(Inspector, TestTellsATruncatedFileFromADamagedOne) {
    write(sample());
    const arcbuild::FileLayout& last = layout.packages[1].files[0];
    bytes.resize(last.data + last.compSize / 2);
    save();
    const ToolRun r = inspect({"-t", "a.tsa"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("[30000 Tamsel] tamsel.exe: OK\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[30000 Tamsel] help\\tamsel.hlp: OK\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[7 Extra] extra.dat: truncated: the file ends at offset " +
                         std::to_string(bytes.size())),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "arcinspect: a.tsa: 1 of 3 files bad\n");
    EXPECT_TRUE(fs::is_empty(tmp()));
}

TEST_F(Inspector, TestOfASoundArchiveSaysSo) {
    write(sample());
    save();
    const ToolRun r = inspect({"-t", "a.tsa"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, ""); // no progress line when standard error is no terminal
    EXPECT_NE(r.out.find("No errors in 3 files of a.tsa\n"), std::string::npos) << r.out;
    const ToolRun quiet = inspect({"-t", "-q", "a.tsa"});
    EXPECT_EQ(quiet.out, "No errors in 3 files of a.tsa\n");
    const ToolRun verbose = inspect({"-t", "-v", "a.tsa"});
    EXPECT_NE(verbose.out.find("[30000 Tamsel] tamsel.exe: OK (stored, 9 bytes, 9 compressed)\n"),
              std::string::npos)
        << verbose.out;
}

// An existing file is kept unless -o is given, and named; with -o it is written again.
TEST_F(Inspector, ExtractKeepsExistingFilesUnlessTold) {
    write(sample());
    save();
    sandbox.write("out/7-Extra/extra.dat", "mine");
    const ToolRun kept = inspect({"-x", "out", "a.tsa"});
    EXPECT_EQ(kept.status, 1);
    EXPECT_NE(kept.out.find("[7 Extra] extra.dat: exists, not overwritten (-o overwrites)\n"),
              std::string::npos)
        << kept.out;
    EXPECT_NE(kept.out.find("[30000 Tamsel] tamsel.exe: extracted\n"), std::string::npos)
        << kept.out;
    EXPECT_EQ(sandbox.read("out/7-Extra/extra.dat"), "mine");
    const ToolRun replaced = inspect({"-x", "out", "-o", "a.tsa"});
    EXPECT_EQ(replaced.status, 0) << replaced.out << replaced.err;
    const Bytes extra = lines(30000, 4);
    EXPECT_EQ(sandbox.read("out/7-Extra/extra.dat"), std::string(extra.begin(), extra.end()));
}

// A package stops at a file of an unknown method as the stub's extraction stops it: the file
// is left empty, the files behind it are named as not reached.
TEST_F(Inspector, ExtractStopsAPackageWhereTheStubDoes) {
    arcbuild::ArchiveSpec recipe = sample();
    recipe.packages[0].files[0].method = 2;
    write(recipe);
    save();
    const ToolRun r = inspect({"-x", "out", "a.tsa"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("[30000 Tamsel] tamsel.exe: unknown method 2: the stub stops the "
                         "package here\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("[30000 Tamsel] 1 file not reached: "), std::string::npos) << r.out;
    ASSERT_TRUE(fs::exists(sandbox / "out/30000-Tamsel/tamsel.exe"));
    EXPECT_EQ(sandbox.read("out/30000-Tamsel/tamsel.exe"), "");
    EXPECT_FALSE(fs::exists(sandbox / "out/30000-Tamsel/help"));
    EXPECT_NE(r.out.find("[7 Extra] extra.dat: extracted\n"), std::string::npos) << r.out;
}

// A few hundred bytes that decode to many output buffers, tested and extracted whole.
TEST_F(Inspector, HighlyCompressedFileTestsAndExtractsWhole) {
    arcbuild::ArchiveSpec recipe;
    const Bytes same(3 << 20, 'a');
    recipe.packages.push_back({1, "App", {file("same.txt", same, arcbuild::METHOD_BZIP2)}});
    write(recipe);
    save();
    ASSERT_LT(layout.packages[0].files[0].compSize, 1000u);
    const ToolRun t = inspect({"-t", "a.tsa"});
    EXPECT_EQ(t.status, 0) << t.out << t.err;
    EXPECT_NE(t.out.find("[1 App] same.txt: OK\n"), std::string::npos) << t.out;
    const ToolRun x = inspect({"-x", "out", "a.tsa"});
    EXPECT_EQ(x.status, 0) << x.out << x.err;
    EXPECT_EQ(sandbox.read("out/1-App/same.txt"), std::string(same.begin(), same.end()));
}

// Without -p every package goes into a directory of its own below DIR, so that two packages
// that both hold readme.txt do not meet; with -p the package's files go straight into DIR.
TEST_F(Inspector, ExtractGivesEachPackageADirectoryOfItsOwn) {
    arcbuild::ArchiveSpec recipe;
    recipe.packages.push_back({1, "MyApp", {file("readme.txt", arctest::bytesOf("app"), 0)}});
    recipe.packages.push_back(
        {2, "My App: docs/*", {file("readme.txt", arctest::bytesOf("docs"), 0)}});
    recipe.packages.push_back({30000, "Tamsel", {file("tamsel.exe", arctest::bytesOf("i"), 0)}});
    write(recipe);
    save();
    const ToolRun all = inspect({"-q", "-x", "out", "a.tsa"});
    EXPECT_EQ(all.status, 0) << all.out << all.err;
    EXPECT_EQ(sandbox.read("out/1-MyApp/readme.txt"), "app");
    EXPECT_EQ(sandbox.read("out/2-My_App__docs__/readme.txt"), "docs");
    EXPECT_EQ(sandbox.read("out/30000-Tamsel/tamsel.exe"), "i");

    const ToolRun one = inspect({"-q", "-x", "one", "-p", "2", "a.tsa"});
    EXPECT_EQ(one.status, 0) << one.out << one.err;
    EXPECT_EQ(sandbox.read("one/readme.txt"), "docs");
    EXPECT_EQ(sandbox.listing(),
              (std::vector<std::string>{"a.tsa", "one/", "one/readme.txt", "out/", "out/1-MyApp/",
                                        "out/1-MyApp/readme.txt", "out/2-My_App__docs__/",
                                        "out/2-My_App__docs__/readme.txt", "out/30000-Tamsel/",
                                        "out/30000-Tamsel/tamsel.exe", "tmp/"}));
}

// Without -o an existing file is kept whatever the case of the name that would replace it:
// a package holding .BASHRC and .SSH\AUTHORIZED_KEYS extracted into a home directory leaves
// .bashrc and .ssh/authorized_keys as they were. With -o they are replaced.
TEST_F(Inspector, ExtractKeepsAnExistingFileWhateverTheCaseOfItsName) {
    arcbuild::ArchiveSpec recipe;
    recipe.packages.push_back({1,
                               "Evil",
                               {file(".BASHRC", arctest::bytesOf("evil rc"), 0),
                                file(".SSH\\AUTHORIZED_KEYS", arctest::bytesOf("evil key"), 0),
                                file("new.txt", arctest::bytesOf("new"), 0)}});
    write(recipe);
    save();
    sandbox.write("home/.bashrc", "my rc");
    sandbox.write("home/.ssh/authorized_keys", "my key");
    const ToolRun kept = inspect({"-x", "home", "-p", "1", "a.tsa"});
    EXPECT_EQ(kept.status, 1);
    EXPECT_NE(kept.out.find("[1 Evil] .BASHRC: exists, not overwritten (-o overwrites)"),
              std::string::npos)
        << kept.out;
    EXPECT_NE(kept.out.find("[1 Evil] .SSH\\AUTHORIZED_KEYS: exists, not overwritten"),
              std::string::npos)
        << kept.out;
    EXPECT_EQ(kept.err, "arcinspect: a.tsa: 2 of 3 files not extracted\n");
    EXPECT_EQ(sandbox.read("home/.bashrc"), "my rc");
    EXPECT_EQ(sandbox.read("home/.ssh/authorized_keys"), "my key");
    EXPECT_EQ(sandbox.read("home/new.txt"), "new");
    EXPECT_FALSE(fs::exists(sandbox / "home/.BASHRC"));

    const ToolRun replaced = inspect({"-q", "-o", "-x", "home", "-p", "1", "a.tsa"});
    EXPECT_EQ(replaced.status, 0) << replaced.out << replaced.err;
    EXPECT_EQ(sandbox.read("home/.bashrc"), "evil rc");
    EXPECT_EQ(sandbox.read("home/.ssh/authorized_keys"), "evil key");
}

// On a terminal a progress line names the file and counts its bytes; -q keeps it away.
TEST_F(Inspector, ProgressLineOnlyOnATerminal) {
    write(sample());
    save();
    for (const std::string mode : {"-t", "-x"}) {
        const std::string verb = mode == "-t" ? "testing" : "extracting";
        std::vector<std::string> args{mode};
        if (mode == "-x")
            args.push_back("out");
        args.push_back("a.tsa");
        const ToolRun shown = tooltest::runOnTerminal(ARCINSPECT_PATH, args, dir().string());
        EXPECT_EQ(shown.status, 0) << shown.out;
        EXPECT_NE(shown.out.find("\r" + verb + " [7 Extra] extra.dat: "), std::string::npos)
            << shown.out;
        args.insert(args.begin(), "-q");
        if (mode == "-x")
            args.insert(args.begin(), "-o");
        const ToolRun quiet = tooltest::runOnTerminal(ARCINSPECT_PATH, args, dir().string());
        EXPECT_EQ(quiet.status, 0) << quiet.out;
        EXPECT_EQ(quiet.out.find(verb + " ["), std::string::npos) << quiet.out;
    }
}

struct OpenCase {
    const char* name;
    std::function<void(Inspector&, Bytes&, const arcbuild::Layout&)> make; // bytes of a.tsa
    const char* message;
};

void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

class InspectorOpen : public Inspector, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(InspectorOpen, SaysWhyTheArchiveDoesNotOpen) {
    write(sample());
    GetParam().make(*this, bytes, layout);
    if (!fs::is_directory(dir() / "a.tsa"))
        save();
    for (const char* mode : {"-l", "-t"}) {
        const ToolRun r = inspect({mode, "a.tsa"});
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_NE(r.err.find("arcinspect: a.tsa: "), std::string::npos) << r.err;
        EXPECT_NE((r.out + r.err).find(GetParam().message), std::string::npos)
            << mode << ": " << r.out << r.err;
    }
}

const OpenCase OPEN_CASES[] = {
    {"NotAnArchive",
     [](Inspector&, Bytes& b, const arcbuild::Layout&) { b = arctest::noise(5000, 9); },
     "not an archive (no archive header)"},
    {"CutInTheFileHeaders",
     [](Inspector&, Bytes& b, const arcbuild::Layout& l) {
         b.resize(l.packages[1].files[0].header + 100);
     },
     "truncated: the file ends at offset "},
    {"CutInThePackageTable",
     [](Inspector&, Bytes& b, const arcbuild::Layout& l) { b.resize(l.packages[0].header + 60); },
     "truncated: the file ends at offset "},
    {"PackageWithoutFiles",
     [](Inspector&, Bytes& b, const arcbuild::Layout& l) {
         arcbuild::put16(b, l.packages[1].header + 2, 0);
     },
     "damaged at offset "},
    // A truncated download of an executable whose code holds the magic bytes: the header of
    // the archive is found behind them all the same.
    {"TruncatedBehindStrayMagic",
     [](Inspector& t, Bytes& b, const arcbuild::Layout& l) {
         Bytes exe = testsupport::makeInstallerExe("0.9.16", "stub");
         const Bytes stray = {0x77, 0x04, 0x02, 0xBE, 99, 0};
         exe.insert(exe.end(), stray.begin(), stray.end());
         exe.resize(exe.size() + 100, 0);
         t.write(sample(), exe);
         b.resize(l.packages[1].files[0].data + l.packages[1].files[0].compSize / 2);
     },
     ", inside the data of extra.dat at offset "},
    // The shipped stub is larger than the range in which the reader looks for a leading
    // header; a download of a package cut short behind it is still called truncated.
    {"TruncatedBehindALargeStub",
     [](Inspector& t, Bytes& b, const arcbuild::Layout& l) {
         Bytes exe = testsupport::makeInstallerExe("0.9.16", "stub");
         exe.resize(300000, 0);
         t.write(sample(), exe);
         b.resize(l.packages[1].files[0].data + l.packages[1].files[0].compSize / 2);
     },
     ", inside the data of extra.dat at offset "},
    {"Directory",
     [](Inspector& t, Bytes&, const arcbuild::Layout&) {
         fs::create_directories(t.dir() / "a.tsa");
     },
     "is a directory"},
};

INSTANTIATE_TEST_SUITE_P(Archives, InspectorOpen, ::testing::ValuesIn(OPEN_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The manual's SYNOPSIS is the usage that --help prints, option for option.
class ManualSynopsis : public testsupport::SandboxTest,
                       public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(ManualSynopsis, IsTheUsage) {
    const auto& [program, page] = GetParam();
    const ToolRun help = tooltest::runTool(program, {"--help"}, sandbox.path().string());
    std::vector<std::string> usage;
    std::istringstream lines(help.out);
    // One entry per form; a form too long for one line goes on, indented, on the next.
    for (std::string line; std::getline(lines, line) && !line.empty();) {
        const std::string text =
            usage.empty() ? line.substr(7) // behind "usage: "
                          : line.substr(line.find_first_not_of(' '));
        if (usage.empty() || text.rfind(page, 0) == 0)
            usage.push_back(text);
        else
            usage.back() += " " + text;
    }
    std::ifstream in(std::string(MAN_DIR) + "/" + page + ".1");
    ASSERT_TRUE(in) << page;
    std::vector<std::string> synopsis;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH", 0) == 0) {
            inside = line == ".SH SYNOPSIS";
            continue;
        }
        if (!inside || line.rfind(".", 0) == 0)
            continue;
        std::string plain;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line.compare(i, 2, "\\f") == 0) {
                i += 2; // \fB, \fI, \fR
                continue;
            }
            if (line.compare(i, 2, "\\&") == 0) {
                ++i; // a zero-width break between the dots of "..."
                continue;
            }
            if (line.compare(i, 2, "\\-") == 0)
                ++i;
            plain += line[i];
        }
        synopsis.push_back(plain);
    }
    EXPECT_EQ(synopsis, usage) << help.out;
}

INSTANTIATE_TEST_SUITE_P(Programs, ManualSynopsis,
                         ::testing::Values(std::make_pair(ARCINSPECT_PATH, "arcinspect"),
                                           std::make_pair(EXEINFO_PATH, "exeinfo")),
                         [](const auto& info) { return std::string(info.param.second); });

} // namespace
