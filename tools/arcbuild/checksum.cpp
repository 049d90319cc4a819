// The archive format's checksum: a reflected CRC with the polynomial 0xEBD88320 (not the common
// 0xEDB88320), started at 0xFFFFFFFF and stored without the final inversion. Eight bytes are
// taken per step through eight derived tables (slicing), which gives the same result as the
// byte-wise table walk.
#include "tools/arcbuild/arcbuild.h"

#include <array>

namespace arcbuild {

namespace {

typedef std::array<std::array<std::uint32_t, 256>, 8> Tables;

Tables makeTables() {
    Tables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xEBD88320u : c >> 1;
        t[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k)
            t[k][i] = t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8);
    return t;
}

} // namespace

std::uint32_t checksumUpdate(std::uint32_t c, const std::uint8_t* p, std::size_t n) {
    static const Tables t = makeTables();
    for (; n >= 8; n -= 8, p += 8) {
        const std::uint32_t lo = c ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                      std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; n > 0; --n, ++p)
        c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
    return c;
}

std::uint32_t checksum(const Bytes& data) {
    return checksumUpdate(CHECKSUM_START, data.data(), data.size());
}

} // namespace arcbuild
