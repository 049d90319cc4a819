// Finding the archive header: the probe of the trailing copy, the scan of the first 200000
// positions, and the version check.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/doubles/rtfault.h"
#include "platform/rtfile.h"
#include "tests/archive/fixture.h"

namespace {

using arcbuild::Bytes;

// The 532 bytes of a version-3 header without script, extended data or packages, marked by
// its target path.
Bytes markedHeader(const std::string& mark) {
    // A whole archive is built and cut after its first TSARC_HEADER_SIZE bytes, so the header has
    // the same layout as in a real file. What followed it is dropped.
    arcbuild::ArchiveSpec recipe = fixture::bareRecipe();
    recipe.targetPath = mark;
    Bytes b = fixture::build(recipe).bytes;
    b.resize(TSARC_HEADER_SIZE);
    return b;
}

// Copies what into file at offset at. A file too short for it grows, zero-filled, and a longer one
// keeps its size and its other bytes.
void place(Bytes& file, std::size_t at, const Bytes& what) {
    if (file.size() < at + what.size())
        file.resize(at + what.size(), 0);
    std::memcpy(file.data() + at, what.data(), what.size());
}

class ArchiveOpenScan : public testsupport::SandboxTest {
  protected:
    // Faults and call counts belong to the process, not to a test. Left in place, a fault that
    // never fired would hit the next test.
    void TearDown() override { rtClearFaults(); }
};

// Where the reader looks for the trailing copy, by file length. The only header of the file
// stands at the expected place, far beyond the scan: the probe alone can find it.
struct TrailerCase {
    std::size_t length;
    // The length less 572, rounded down to a multiple of 512.
    std::size_t expected;
};
// GoogleTest calls this when it reports a parameter. Without it the struct would be shown as raw
// bytes.
void PrintTo(const TrailerCase& c, std::ostream* os) {
    *os << "length " << c.length;
}

class ArchiveOpenTrailer : public testsupport::SandboxTest,
                           public ::testing::WithParamInterface<TrailerCase> {};

TEST_P(ArchiveOpenTrailer, ProbesTheLastMultipleOf512Before572FromTheEnd) {
    const TrailerCase& c = GetParam();
    Bytes file = fixture::filler(c.length);
    // The mark carries the position, so the path read back proves which header was taken.
    const std::string mark = "at " + std::to_string(c.expected);
    place(file, c.expected, markedHeader(mark));
    // place may grow the file. A different length would move the probe and test another case than
    // the one named.
    ASSERT_EQ(file.size(), c.length);
    fixture::Reader r(fixture::writeTo(sandbox, "big.exe", file));
    ASSERT_EQ(r.status, 0);
    EXPECT_STREQ(r.archive.header.targetPath, mark.c_str());
}

// 860732 - 572 is 860160, exactly 1680 * 512. With 511 bytes more the difference is 860671, which
// still rounds down to 860160. One further byte makes it 860672, the next multiple.
INSTANTIATE_TEST_SUITE_P(Positions, ArchiveOpenTrailer,
                         ::testing::Values(TrailerCase{860732, 860160},
                                           TrailerCase{860732 + 511, 860160},
                                           TrailerCase{860732 + 512, 860672}),
                         [](const ::testing::TestParamInfo<TrailerCase>& info) {
                             return "Length" + std::to_string(info.param.length);
                         });

// How an archive is found, end to end through open.
struct FindCase {
    const char* name;
    std::size_t prefix; // bytes of executable in front; 0: a plain file
    bool trailingCopy;
    bool damageTrailer; // the trailing copy's magic broken
    bool script;
    std::int32_t status;
    // Tells the copies apart: where a trailing copy exists, it has version 4 and the leading one
    // version 3.
    std::int16_t version; // of the header found (when status is not 15013)
};
void PrintTo(const FindCase& c, std::ostream* os) {
    *os << c.name;
}

class ArchiveOpenFind : public testsupport::SandboxTest,
                        public ::testing::WithParamInterface<FindCase> {};

TEST_P(ArchiveOpenFind, FindsTheRightCopy) {
    const FindCase& c = GetParam();
    arcbuild::ArchiveSpec recipe = fixture::sampleRecipe();
    recipe.trailingCopy = c.trailingCopy;
    if (!c.script)
        recipe.script.clear();
    if (c.damageTrailer) // the leading copy (version 3) then reads packages behind itself
        recipe.packages.clear();
    // A prefix of 0 gives an empty filler, so the archive starts at offset 0.
    fixture::Built b = fixture::build(recipe, fixture::filler(c.prefix));
    // XOR with 0xFF changes the byte whatever its value. The offset exists only in an archive with
    // a trailing copy, so each damaged row also sets trailingCopy.
    if (c.damageTrailer)
        b.bytes[b.layout.trailingHeader + 1] ^= 0xFF;
    fixture::Reader r(fixture::writeTo(sandbox, "a.exe", b.bytes));
    // This expectation does not end the test: the version is compared even when the status is
    // TSARC_SCRIPT_ERROR, because the header has been read by then.
    EXPECT_EQ(r.status, c.status);
    if (c.status != TSARC_NO_HEADER) {
        EXPECT_EQ(r.archive.header.version, c.version);
    }
    // Rows that find the leading copy of an archive with a script end in TSARC_SCRIPT_ERROR, which
    // leaves no script to compare.
    if (c.status == 0 && c.script) {
        EXPECT_STREQ(r.archive.script, recipe.script.c_str());
    }
}

// The prefix length is also the position of the leading header. 199999 is the last position
// scanned and 200000 the first one left out, so these two rows differ by one byte and by their
// result. An intact trailer behind 250000 bytes is still found, because the probe does not depend
// on the scan.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveOpenFind,
    ::testing::Values(
        FindCase{"PlainWithoutTrailer", 0, false, false, true, 0, 4},
        FindCase{"PlainWithTrailer", 0, true, false, true, 0, 4},
        FindCase{"AppendedIntact", 5000, true, false, true, 0, 4},
        FindCase{"AppendedBehindLargeExe", 250000, true, false, true, 0, 4},
        FindCase{"DamagedTakesLeadingCopy", 5000, true, true, false, 0, 3},
        FindCase{"DamagedWithScript", 5000, true, true, true, TSARC_SCRIPT_ERROR, 3},
        FindCase{"DamagedAtLastScanPosition", 199999, true, true, true, TSARC_SCRIPT_ERROR, 3},
        FindCase{"DamagedBeyondScan", 200000, true, true, true, TSARC_NO_HEADER, 0},
        FindCase{"DamagedFarBeyondScan", 300000, true, true, false, TSARC_NO_HEADER, 0}),
    [](const ::testing::TestParamInfo<FindCase>& info) { return std::string(info.param.name); });

// The scan's result, byte for byte, as trying each position in turn gives it: the probe, then
// seek and read 532 bytes at 0, 1, 2, ... up to 199999.
struct Found {
    std::int32_t status;
    std::uint8_t header[TSARC_HEADER_SIZE];
    std::int64_t position;
};

// The slow reference for readHeader. It returns status 0 or TSARC_NO_HEADER, the header buffer as
// the last read left it, and the file position after that read.
Found onePositionAtATime(const std::string& path) {
    Found f;
    // Short reads leave the end of the buffer untouched, and the tests compare all of it, so it
    // has to start from known bytes.
    std::memset(&f, 0, sizeof f);
    const int h = rtOpen(path.c_str(), RT_O_RDONLY | RT_O_BINARY, RT_SH_DENYWR, 0);
    const std::uint32_t length = static_cast<std::uint32_t>(rtLength(h));
    // The subtraction is unsigned and wraps for files under 572 bytes: 300 - 572 is masked to
    // 4294966784, which becomes -512 as a signed offset. The result of this seek is not checked,
    // and the read follows in either case.
    rtSeek(h, static_cast<std::int32_t>((length - 572) & ~511u));
    rtRead(h, f.header, TSARC_HEADER_SIZE);
    f.status = TSARC_NO_HEADER;
    if (std::memcmp(f.header, TSARC_MAGIC, 4) == 0)
        f.status = 0;
    for (std::int32_t p = 0; f.status != 0 && p < 200000; ++p) {
        // Only a failed call or a read of nothing ends the loop. A short read near the end of the
        // file goes on to the comparison, with older bytes behind the new ones.
        if (rtSeek(h, p) < 0 || rtRead(h, f.header, TSARC_HEADER_SIZE) <= 0)
            break;
        if (std::memcmp(f.header, TSARC_MAGIC, 4) == 0)
            f.status = 0;
    }
    // After a hit this is the position of the magic plus the bytes read: 300 + 532 = 832 for a
    // magic at 300 in a long file.
    f.position = rtTell(h);
    rtClose(h);
    return f;
}

// A file of the given length with the magic at each of the given positions; version 0 follows
// each, so the reader stops right after finding it.
struct ExactCase {
    const char* name;
    std::size_t length;
    std::vector<std::size_t> magics;
    // Near the end of the file each read is one byte shorter than the last, so this byte spreads
    // through the rest of the header buffer.
    std::uint8_t lastByte;
};
void PrintTo(const ExactCase& c, std::ostream* os) {
    *os << c.name;
}

class ArchiveOpenExactScan : public testsupport::SandboxTest,
                             public ::testing::WithParamInterface<ExactCase> {};

TEST_P(ArchiveOpenExactScan, MatchesTheOneByOneScan) {
    const ExactCase& c = GetParam();
    Bytes file = fixture::filler(c.length, 5);
    for (std::size_t at : c.magics) {
        const Bytes magicAndVersion = {0x77, 0x04, 0x02, 0xBE, 0x00, 0x00};
        // The copy is clipped at the end of the file: at 2997 of 3000 only three of the six bytes
        // are written.
        std::memcpy(file.data() + at, magicAndVersion.data(),
                    std::min(magicAndVersion.size(), c.length - at));
    }
    // Written after the magics, so it replaces whatever stands there. Cases whose magic reaches
    // the last byte must repeat the magic's own byte here, 0xBE or 0x02.
    file.back() = c.lastByte;
    const std::string path = fixture::writeTo(sandbox, "f.bin", file);
    const Found expected = onePositionAtATime(path);

    TSArchive a;
    const int h = rtOpen(path.c_str(), RT_O_RDONLY | RT_O_BINARY, RT_SH_DENYWR, 0);
    ASSERT_GE(h, 0);
    // readHeader is called on an open handle, not through fixture::Reader, so that the position it
    // leaves can be asked for before the handle is closed.
    const std::int32_t status = a.readHeader(h);
    const std::int64_t position = rtTell(h);
    rtClose(h);
    // Without a header only the status counts. The buffer and the position are not compared.
    if (expected.status != 0) {
        EXPECT_EQ(status, expected.status);
        return;
    }
    // Compares the whole header, including the bytes that a short read did not fill.
    EXPECT_EQ(std::memcmp(&a.header, expected.header, TSARC_HEADER_SIZE), 0);
    const std::int16_t version = a.header.version;
    // The version may itself be left over from earlier reads. With the magic in the last four
    // bytes, both version bytes hold 0xBE, which makes it negative and so unknown. Versions 3 and
    // 4 would let the reader go on and move the position.
    if (version >= 0 && version <= 2) {
        EXPECT_EQ(status, TSARC_TOO_OLD);
    } else if (version < 0 || version > 4)
        EXPECT_EQ(status, TSARC_UNKNOWN_VERSION);
    else
        FAIL() << "the fixture should stop the reader at the version check";
    EXPECT_EQ(position, expected.position);
}

// A header at 65536 - 532 = 65004 has its last byte at 65535, and one position later it crosses
// 65536. At 65534 the magic itself is split, two bytes on each side.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveOpenExactScan,
    ::testing::Values(
        ExactCase{"AtZero", 5000, {0}, 1}, ExactCase{"FirstOfTwo", 5000, {1000, 300}, 1},
        ExactCase{"LastWholeInFirstBlock", 140000, {65536 - 532}, 1},
        ExactCase{"FirstInSecondBlock", 140000, {65536 - 531}, 1},
        ExactCase{"StraddlingBlocks", 140000, {65536 - 2}, 1},
        ExactCase{"InThirdBlock", 250000, {130011}, 1},
        ExactCase{"LastPosition", 250000, {199999}, 1},
        ExactCase{"FirstPositionBeyond", 250000, {200000}, 1},
        // Near the end of the file the header is only partly read: its other bytes hold what
        // the earlier positions' reads left there.
        ExactCase{"CutShortZeroTail", 3000, {2800}, 0x00},
        ExactCase{"CutShortFilledTail", 3000, {2800}, 0xFF},
        ExactCase{"TinyFile", 300, {100}, 0xFF}, ExactCase{"MagicAtTheVeryEnd", 3000, {2996}, 0xBE},
        ExactCase{"MagicCutByTheEnd", 3000, {2997}, 0x02},
        ExactCase{"NoMagicShortFile", 1000, {}, 1}, ExactCase{"NoMagicLongFile", 230000, {}, 1}),
    [](const ::testing::TestParamInfo<ExactCase>& info) { return std::string(info.param.name); });

TEST_F(ArchiveOpenScan, FirstMagicInTheExecutableWins) {
    Bytes prefix = fixture::filler(3000);
    const Bytes fake = {0x77, 0x04, 0x02, 0xBE, 0x09, 0x00}; // version 9
    // The false magic at 100 comes before the real leading header at 3000. The scan stops at it
    // and reports its version instead of searching on.
    std::memcpy(prefix.data() + 100, fake.data(), fake.size());
    fixture::Built b = fixture::build(fixture::sampleRecipe(), prefix);
    b.bytes[b.layout.trailingHeader] = 0;
    fixture::Reader r(fixture::writeTo(sandbox, "a.exe", b.bytes));
    EXPECT_EQ(r.status, TSARC_UNKNOWN_VERSION);
}

TEST_F(ArchiveOpenScan, FilesWithoutHeader) {
    // 3 bytes cannot hold the magic, 571 is one less than the probe subtracts, and 1500 leaves
    // room for a probe at 512.
    for (std::size_t n : {0u, 3u, 571u, 1500u}) {
        fixture::Reader r(fixture::writeTo(sandbox, "x" + std::to_string(n), fixture::filler(n)));
        EXPECT_EQ(r.status, TSARC_NO_HEADER) << n << " bytes";
    }
}

TEST_F(ArchiveOpenScan, UsesAHandfulOfReads) {
    // Puts the leading copy at the last position scanned, the longest search that still succeeds.
    fixture::Built b = fixture::build(fixture::sampleRecipe(), fixture::filler(199999));
    b.bytes[b.layout.trailingHeader] = 0;
    const std::string path = fixture::writeTo(sandbox, "a.exe", b.bytes);
    TSArchive a;
    const int h = rtOpen(path.c_str(), RT_O_RDONLY | RT_O_BINARY, RT_SH_DENYWR, 0);
    // Restarts the count after the open, so that it covers readHeader alone.
    rtClearFaults();
    EXPECT_EQ(a.readHeader(h), TSARC_SCRIPT_ERROR); // the leading copy, version 3
    // One read per position would take about 200000 calls.
    EXPECT_LE(rtFaultCalls(RT_FAULT_READ), 8u);
    rtClose(h);
}

TEST_F(ArchiveOpenScan, FailedSeekAndReadDuringTheScan) {
    fixture::Built b = fixture::build(fixture::sampleRecipe(), fixture::filler(150000));
    b.bytes[b.layout.trailingHeader] = 0;
    const std::string path = fixture::writeTo(sandbox, "a.exe", b.bytes);
    rtClearFaults();
    rtInjectFault(RT_FAULT_SEEK, 3, RT_FAULT_FAIL); // probe, first block, second block
    {
        fixture::Reader r(path);
        EXPECT_EQ(r.status, TSARC_SEEK_FAILED);
    }
    rtClearFaults();
    // A failed read ends the search as the end of the file would, with TSARC_NO_HEADER, while the
    // failed seek above has a status of its own.
    rtInjectFault(RT_FAULT_READ, 2, RT_FAULT_FAIL); // the first block
    {
        fixture::Reader r(path);
        EXPECT_EQ(r.status, TSARC_NO_HEADER);
    }
}

// Versions of a header found at position 0 of a plain file.
struct VersionCase {
    std::int16_t version;
    std::int32_t status;
};
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << "version " << c.version;
}

class ArchiveOpenVersion : public testsupport::SandboxTest,
                           public ::testing::WithParamInterface<VersionCase> {};

TEST_P(ArchiveOpenVersion, OnlyThreeAndFourAreRead) {
    Bytes b = fixture::build(fixture::bareRecipe()).bytes;
    // The version follows the four bytes of the magic. The cast keeps the bit pattern, so -1 is
    // written as 0xFFFF.
    arcbuild::put16(b, 4, static_cast<std::uint16_t>(GetParam().version));
    fixture::Reader r(fixture::writeTo(sandbox, "v.tsa", b));
    EXPECT_EQ(r.status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Table, ArchiveOpenVersion,
                         ::testing::Values(VersionCase{0, TSARC_TOO_OLD},
                                           VersionCase{1, TSARC_TOO_OLD},
                                           VersionCase{2, TSARC_TOO_OLD}, VersionCase{3, 0},
                                           VersionCase{4, 0}, VersionCase{5, TSARC_UNKNOWN_VERSION},
                                           VersionCase{-1, TSARC_UNKNOWN_VERSION},
                                           VersionCase{-32768, TSARC_UNKNOWN_VERSION},
                                           VersionCase{32767, TSARC_UNKNOWN_VERSION}),
                         [](const ::testing::TestParamInfo<VersionCase>& info) {
                             // Test names may not contain a minus sign. In an int, -32768 can be
                             // negated, giving Minus32768.
                             const int v = info.param.version;
                             return (v < 0 ? "Minus" : "") + std::to_string(v < 0 ? -v : v);
                         });

} // namespace
