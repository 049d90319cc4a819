#include <gtest/gtest.h>

#include "tests/tools/bytes.h"

namespace {

using arctest::bytesOf;

struct Vector {
    const char* data;
    std::uint32_t crc;
};

class ArcbuildChecksumVectors : public ::testing::TestWithParam<Vector> {};

TEST_P(ArcbuildChecksumVectors, Matches) {
    EXPECT_EQ(arcbuild::checksum(bytesOf(GetParam().data)), GetParam().crc);
}

INSTANTIATE_TEST_SUITE_P(Known, ArcbuildChecksumVectors,
                         ::testing::Values(Vector{"abc", 0x26384D1Du}, Vector{"", 0xFFFFFFFFu}));

// The table-driven form must agree with the bit-at-a-time definition on every byte value.
TEST(ArcbuildChecksum, AgreesWithBitwiseForm) {
    arcbuild::Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = std::uint8_t(i);
    EXPECT_EQ(arcbuild::checksum(all), arctest::bitwiseChecksum(all));
    const arcbuild::Bytes n = arctest::noise(5000, 7);
    EXPECT_EQ(arcbuild::checksum(n), arctest::bitwiseChecksum(n));
}

} // namespace
