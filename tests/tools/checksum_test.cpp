#include <gtest/gtest.h>

#include "archive/crc.h"
#include "archive/records.h"
#include "tests/tools/bytes.h"

namespace {

using arctest::bytesOf;

// The checksum that the builder stores, over data.
std::uint32_t checksum(const arcbuild::Bytes& data) {
    return tsCrc(TSCRC_START, data.data(), data.size());
}

struct Vector {
    const char* data;
    std::uint32_t crc;
};

class ArcbuildChecksumVectors : public ::testing::TestWithParam<Vector> {};

TEST_P(ArcbuildChecksumVectors, Matches) {
    EXPECT_EQ(checksum(bytesOf(GetParam().data)), GetParam().crc);
}

INSTANTIATE_TEST_SUITE_P(Known, ArcbuildChecksumVectors,
                         ::testing::Values(Vector{"abc", 0x26384D1Du}, Vector{"", 0xFFFFFFFFu}));

// The table-driven form must agree with the bit-at-a-time definition on every byte value.
TEST(ArcbuildChecksum, AgreesWithBitwiseForm) {
    arcbuild::Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = std::uint8_t(i);
    EXPECT_EQ(checksum(all), arctest::bitwiseChecksum(all));
    const arcbuild::Bytes n = arctest::noise(5000, 7);
    EXPECT_EQ(checksum(n), arctest::bitwiseChecksum(n));
}

} // namespace
