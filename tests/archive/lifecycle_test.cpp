// The reader object before and after open: construction, checksum table, status names,
// percentage and close.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/archive/fixture.h"

namespace {

class ArchiveOpenLifecycle : public testsupport::SandboxTest {};

// A handle of 0 stands for no open file, which the later tests rely on after a failed open and
// after close.
TEST_F(ArchiveOpenLifecycle, FreshObjectIsEmptyAndReady) {
    TSArchive a;
    EXPECT_STREQ(a.className(), "TSArchive");
    EXPECT_TRUE(a.isA(&bsRootClass));
    EXPECT_EQ(a.files.count(), 0);
    EXPECT_EQ(a.packHeaders.count(), 0);
    EXPECT_EQ(a.archiveHandle, 0);
    EXPECT_EQ(a.outputHandle, 0);
    EXPECT_EQ(a.script, nullptr);
    EXPECT_EQ(a.extendedData, nullptr);
    EXPECT_EQ(a.callback, nullptr);
    const TSArcHeader zeroHeader{};
    const TSArcExtHeader zeroExt{};
    EXPECT_EQ(std::memcmp(&a.header, &zeroHeader, sizeof zeroHeader), 0);
    EXPECT_EQ(std::memcmp(&a.extHeader, &zeroExt, sizeof zeroExt), 0);
}

// Entry 128 is the reflected polynomial itself: seven shifts bring its single bit to the bottom,
// and the eighth step applies the polynomial. Entry 1 applies it at once, shifts down to
// 0x075EC419, applies it again to get 0xE877E12C, and the last shift gives 0x743BF096. The usual
// CRC-32 has 0xEDB88320 here, so its tables do not fit.
TEST_F(ArchiveOpenLifecycle, ChecksumTableHasTheFormatsPolynomial) {
    TSArchive a;
    EXPECT_EQ(a.crcTable[0], 0u);
    EXPECT_EQ(a.crcTable[1], 0x743BF096u);
    EXPECT_EQ(a.crcTable[128], 0xEBD88320u);
    // The whole table, through the checksum of "abc" and against the sliced form.
    std::uint32_t c = TSCRC_START;
    for (unsigned char b : std::string("abc"))
        c = a.crcTable[(c ^ b) & 0xFF] ^ (c >> 8);
    // The register is compared just as the loop leaves it, with no final inversion.
    EXPECT_EQ(c, 0x26384D1Du);
    const arcbuild::Bytes data = fixture::filler(4096, 9);
    c = TSCRC_START;
    for (std::uint8_t b : data)
        c = a.crcTable[(c ^ b) & 0xFF] ^ (c >> 8);
    EXPECT_EQ(c, tsCrc(TSCRC_START, data.data(), data.size()));
}

TEST_F(ArchiveOpenLifecycle, CallbackIsStoredWithItsUserValue) {
    TSArchive a;
    int user = 0;
    // A lambda without captures converts to a plain function pointer; any state a callback needs
    // has to come through the void pointer. The callback is only stored here, never run by the
    // test.
    TSArchiveCallback cb = [](std::int16_t, std::int16_t, TSFileHeader*, void*) -> std::int32_t {
        return TSACT_SKIP;
    };
    a.setCallback(cb, &user);
    EXPECT_EQ(a.callback, cb);
    EXPECT_EQ(a.callbackUser, &user);
    a.setCallback(nullptr, nullptr);
    EXPECT_EQ(a.callback, nullptr);
}

TEST_F(ArchiveOpenLifecycle, MissingFileFailsToOpenAndCloseIsHarmless) {
    TSArchive a;
    a.close(); // never opened
    EXPECT_EQ(a.open((sandbox / "absent.tsa").c_str()), TSARC_OPEN_FAILED);
    EXPECT_EQ(a.archiveHandle, 0);
    // POSIX lets a directory be opened for reading, so this case can get past a bare open call and
    // is tested apart from the absent file.
    EXPECT_EQ(a.open(sandbox.path().c_str()), TSARC_OPEN_FAILED); // a directory
    a.close();
    EXPECT_EQ(a.archiveHandle, 0);
}

TEST_F(ArchiveOpenLifecycle, CloseReleasesTheHandle) {
    const std::string path =
        fixture::writeTo(sandbox, "a.tsa", fixture::build(fixture::sampleRecipe()).bytes);
    TSArchive a;
    ASSERT_EQ(a.open(path.c_str()), 0);
    EXPECT_NE(a.archiveHandle, 0);
    a.close();
    EXPECT_EQ(a.archiveHandle, 0);
    // The handle is already 0 here. Closing the old number again could hit a file that has since
    // been given the same one.
    a.close(); // twice
}

// A failed open leaves what it read; destruction releases it (checked by the leak sanitizer).
TEST_F(ArchiveOpenLifecycle, DestructionAfterAPartialOpenReleasesEverything) {
    // The counts show how far open came: script and extended data were read, and the second
    // package's header was already in the list when its file count of 0 was refused. Only the
    // first package's two files were added.
    fixture::Built b = fixture::build(fixture::sampleRecipe());
    arcbuild::put16(b.bytes, b.layout.packages[1].header + 2, 0); // second package: no files
    fixture::Reader r(fixture::writeTo(sandbox, "a.tsa", b.bytes));
    EXPECT_EQ(r.status, TSARC_BAD_DATA);
    EXPECT_NE(r.archive.script, nullptr);
    EXPECT_NE(r.archive.extendedData, nullptr);
    EXPECT_EQ(r.archive.packHeaders.count(), 2);
    EXPECT_EQ(r.archive.files.count(), 2); // the first package's files
}

struct StatusCase {
    std::int32_t code;
    const char* name;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StatusCase; without it a failure would print the struct's raw bytes.
void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.code;
}

class ArchiveOpenStatusName : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ArchiveOpenStatusName, NamesEachCode) {
    EXPECT_STREQ(tsStatusName(GetParam().code), GetParam().name);
}

// 15011 falls in a gap between two known codes and -1 lies outside the range; both must give a
// printable text, not a null pointer.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveOpenStatusName,
    ::testing::Values(
        StatusCase{0, "TSARC_OK"}, StatusCase{15003, "TSARC_READ_FAILED"},
        StatusCase{15007, "TSARC_SEEK_FAILED"}, StatusCase{15010, "TSARC_BAD_DATA"},
        StatusCase{15012, "TSARC_TOO_OLD"}, StatusCase{15013, "TSARC_NO_HEADER"},
        StatusCase{15014, "TSARC_SCRIPT_ERROR"}, StatusCase{15015, "TSARC_OPEN_FAILED"},
        StatusCase{15016, "TSARC_UNKNOWN_VERSION"}, StatusCase{15018, "TSARC_UNKNOWN_METHOD"},
        StatusCase{15019, "TSARC_NO_SUCH_PACKAGE"}, StatusCase{15020, "TSARC_OUT_OF_MEMORY"},
        StatusCase{15011, "unknown"}, StatusCase{-1, "unknown"}));

struct PercentCase {
    std::int32_t done, total;
    std::int16_t expected;
};
void PrintTo(const PercentCase& c, std::ostream* os) {
    *os << c.done << " of " << c.total;
}

class ArchiveOpenPercentage : public ::testing::TestWithParam<PercentCase> {};

TEST_P(ArchiveOpenPercentage, RoundsHalfUpWithoutOverflow) {
    const PercentCase& c = GetParam();
    EXPECT_EQ(TSArchive::percentage(c.done, c.total), c.expected) << c.done << " of " << c.total;
}

// Half a percent rounds up: 1 of 200 is (100 + 100) / 200 = 1, while 1 of 201 is (100 + 100) / 201
// = 0. A total of 0 gives 0 instead of a division by zero. For 30000000 of 60000000, ten times the
// first is 300000000, past the limit of 214748364, so the total shrinks to 6000000 and the result
// is still 50.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveOpenPercentage,
    ::testing::Values(PercentCase{1, 3, 33}, PercentCase{2, 3, 67}, PercentCase{5, 0, 0},
                      PercentCase{1, 200, 1}, PercentCase{1, 201, 0},
                      PercentCase{300000000, 600000000, 50}, PercentCase{0, 7, 0},
                      PercentCase{7, 7, 100},
                      // n + d/2 wraps: both are halved.
                      PercentCase{0x7FFFFFFF, 0x7FFFFFFF, 100},
                      // n passes 0x0CCCCCCC after one step: total is divided once.
                      PercentCase{30000000, 60000000, 50}, PercentCase{2000000000, 2147483647, 93},
                      // total below 10 vanishes when divided twice.
                      PercentCase{1000000000, 9, 0}),
    [](const ::testing::TestParamInfo<PercentCase>& info) {
        // Test names must be unique and made of letters, digits and underscores, so a pair may
        // appear only once in the table, and a negative number would need another spelling.
        return std::to_string(info.param.done) + "_of_" + std::to_string(info.param.total);
    });

} // namespace
