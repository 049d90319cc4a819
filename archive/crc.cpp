// The archive format's checksum, sixteen bytes per step (slicing-by-16). It runs over every
// byte of every extracted file, so the byte-at-a-time loop is kept only for short runs, for
// the tail of a run, and for a table other than the format's own.
#include <cstring>

#include "archive/crc.h"
#include "archive/records.h"

namespace {

constexpr int SLICES = 16;

// slice[0] is the byte-wise table of the polynomial; slice[k][i] is the checksum step of byte
// i followed by k zero bytes, so sixteen lookups advance the checksum by sixteen bytes.
struct SliceTables {
    std::uint32_t slice[SLICES][256];

    SliceTables() {
        tsCrcFillTable(slice[0]);
        for (int k = 1; k < SLICES; ++k)
            for (int i = 0; i < 256; ++i) {
                const std::uint32_t prev = slice[k - 1][i];
                slice[k][i] = (prev >> 8) ^ slice[0][prev & 0xFF];
            }
    }
};

const SliceTables& sliceTables() {
    static const SliceTables tables; // built once, on first use
    return tables;
}

// Four bytes as a little-endian word, whatever the host's byte order.
inline std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t bytewise(const std::uint32_t* table, std::uint32_t crc, const std::uint8_t* p,
                       std::size_t n) {
    while (n--)
        crc = table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

std::uint32_t sliced(const std::uint32_t (*t)[256], std::uint32_t crc, const std::uint8_t* p,
                     std::size_t n) {
    for (; n >= SLICES; n -= SLICES, p += SLICES) {
        const std::uint32_t a = le32(p) ^ crc;
        const std::uint32_t b = le32(p + 4);
        const std::uint32_t c = le32(p + 8);
        const std::uint32_t d = le32(p + 12);
        crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
              t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
              t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
              t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
    }
    return bytewise(t[0], crc, p, n);
}

} // namespace

void tsCrcFillTable(std::uint32_t* table) {
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ TSCRC_POLYNOMIAL : c >> 1;
        table[i] = c;
    }
}

std::uint32_t tsCrcUpdate(const std::uint32_t* table, std::uint32_t crc, const void* data,
                          std::size_t n) {
    const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
    if (n < 64)
        return bytewise(table, crc, p, n);
    // The sliced tables are derived from the format's table; any other table gets the plain
    // loop, so the result always equals the byte-wise method with the table given.
    const SliceTables& tables = sliceTables();
    if (table != tables.slice[0] && std::memcmp(table, tables.slice[0], sizeof(tables.slice[0])))
        return bytewise(table, crc, p, n);
    return sliced(tables.slice, crc, p, n);
}

std::uint32_t tsCrc(std::uint32_t crc, const void* data, std::size_t n) {
    return tsCrcUpdate(sliceTables().slice[0], crc, data, n);
}
