/*
 * Turns raw archive bytes back into values that a test can compare, and builds one small archive
 * to work on. Field reads go through at(), so an offset past the end throws std::out_of_range;
 * bunzip() checks its range itself and returns false.
 */
#include "tests/tools/bytes.h"

#include <bzlib.h>

#include "tests/support/archives.h"
#include "tests/support/bytes.h"

namespace arctest {

std::uint16_t le16(const Bytes& b, std::size_t at) {
    return std::uint16_t(b.at(at) | (b.at(at + 1) << 8));
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
    return std::uint32_t(le16(b, at)) | (std::uint32_t(le16(b, at + 2)) << 16);
}

std::string text(const Bytes& b, std::size_t at, std::size_t width, bool* padded) {
    std::size_t n = 0;
    // A field without a terminator stops the scan at n == width, which makes padded false.
    while (n < width && b.at(at + n) != 0)
        ++n;
    if (padded)
        *padded = n < width && allZero(b, at + n, at + width);
    return std::string(b.begin() + at, b.begin() + at + n);
}

bool allZero(const Bytes& b, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (b.at(i) != 0)
            return false;
    return true;
}

bool bunzip(const Bytes& b, std::size_t at, std::size_t n, std::size_t size, Bytes& out) {
    // Testing at first keeps b.size() - at from wrapping below zero.
    if (at > b.size() || b.size() - at < n)
        return false;
    // One byte of room more than expected, so that a longer result shows.
    out.assign(size + 1, 0);
    unsigned int outLen = unsigned(out.size());
    Bytes in(b.begin() + at, b.begin() + at + n);
    int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &outLen,
                                        reinterpret_cast<char*>(in.data()), unsigned(n), 0, 0);
    // Output longer than size + 1 fails here; exactly size + 1 bytes still decompress and are
    // caught by the length comparison below.
    if (rc != BZ_OK)
        return false;
    out.resize(outLen);
    return outLen == size;
}

std::uint32_t bitwiseChecksum(const Bytes& data) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t byte : data) {
        c ^= byte;
        for (int i = 0; i < 8; ++i)
            c = (c >> 1) ^ ((c & 1) ? 0xEBD88320u : 0u);
    }
    // There is no final inversion, so empty data gives 0xFFFFFFFF.
    return c;
}

Bytes smallArchive() {
    arcbuild::ArchiveSpec recipe =
        testsupport::onePackage({testsupport::bzip2File("a.txt", bytesOf("alpha\n"))}, 1);
    recipe.packages[0].name = "App";
    return testsupport::buildArchive(recipe).bytes;
}

} // namespace arctest
