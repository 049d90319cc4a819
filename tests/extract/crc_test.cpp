// The format's checksum: known values, and the sliced method against the byte-wise one.
#include <gtest/gtest.h>

#include <vector>

#include "archive/tsarchive.h"
#include "tests/support/bytes.h"

namespace {

std::uint32_t reference(const std::uint32_t* table, std::uint32_t c, const std::uint8_t* p,
                        std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c;
}

TEST(ExtractCrc, KnownValues) {
    TSArchive a;
    EXPECT_EQ(a.crcTable[1], 0x743BF096u);
    EXPECT_EQ(a.crcTable[128], 0xEBD88320u);
    EXPECT_EQ(tsCrcUpdate(a.crcTable, TSCRC_START, "abc", 3), 0x26384D1Du);
    EXPECT_EQ(tsCrcUpdate(a.crcTable, TSCRC_START, "", 0), 0xFFFFFFFFu);
}

// Odd lengths at every alignment, long enough for the sliced loop and its tail, also split
// into pieces as the decoders feed it.
TEST(ExtractCrc, SlicedEqualsBytewiseOnRandomData) {
    TSArchive a;
    const std::vector<std::uint8_t> data = testsupport::noise(70000, 12345);
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t len : {1u, 15u, 17u, 63u, 64u, 65u, 127u, 1001u, 24577u, 69983u}) {
            const std::uint8_t* p = data.data() + offset;
            const std::uint32_t want = reference(a.crcTable, TSCRC_START, p, len);
            EXPECT_EQ(tsCrcUpdate(a.crcTable, TSCRC_START, p, len), want)
                << "offset " << offset << " length " << len;
            const std::size_t cut = len / 3;
            const std::uint32_t first = tsCrcUpdate(a.crcTable, TSCRC_START, p, cut);
            EXPECT_EQ(tsCrcUpdate(a.crcTable, first, p + cut, len - cut), want);
        }
    }
}

// The builder stores what tsCrc gives; the reader checks with its object's table.
TEST(ExtractCrc, FormatTableAgreesWithTheObjectsTable) {
    TSArchive a;
    const std::vector<std::uint8_t> data(100000, 0x5A);
    EXPECT_EQ(tsCrcUpdate(a.crcTable, TSCRC_START, data.data(), data.size()),
              tsCrc(TSCRC_START, data.data(), data.size()));
    EXPECT_EQ(tsCrc(TSCRC_START, "abc", 3), 0x26384D1Du);
}

// A table of another polynomial gives the byte-wise result with that table.
TEST(ExtractCrc, OtherTableIsHonoured) {
    std::uint32_t table[256];
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    std::vector<std::uint8_t> data(4096);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    EXPECT_EQ(tsCrcUpdate(table, TSCRC_START, data.data(), data.size()),
              reference(table, TSCRC_START, data.data(), data.size()));
}

} // namespace
