// The archive format's checksum: a reflected table-driven CRC with the polynomial 0xEBD88320
// (not the common 0xEDB88320), started at 0xFFFFFFFF and stored without the final inversion.
#include "tools/arcbuild/arcbuild.h"

#include <array>

namespace arcbuild {

namespace {

std::array<std::uint32_t, 256> makeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xEBD88320u : c >> 1;
        table[i] = c;
    }
    return table;
}

} // namespace

std::uint32_t checksum(const Bytes& data) {
    static const std::array<std::uint32_t, 256> table = makeTable();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t b : data)
        c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c;
}

} // namespace arcbuild
