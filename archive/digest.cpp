// The digest's place in a file and its computation, shared by the writer that stores it and
// the readers that check it.
#include "archive/digest.h"

#include <nettle/sha2.h>

#include <cstdlib>
#include <cstring>

namespace {

// Reads exactly n bytes at position at: false on an error or at the end of the file.
bool readWhole(TSDigestSource& file, std::int64_t at, void* buffer, std::uint32_t n) {
    // A short read counts as failure here, since a record that is only partly filled must not be
    // examined; an error's -1 fails the same comparison.
    return file.readAt(at, buffer, n) == static_cast<int>(n);
}

// Zeroes the part of block (n bytes from file position at) that lies in the reserved field at
// position field.
void clearReserved(std::uint8_t* block, std::int64_t at, std::uint32_t n, std::int64_t field) {
    // Intersects the block with the field, as either may begin first. With a 32-byte field at 100
    // and a block at 110, bytes 110 to 131 are cleared, which are the block's first 22. Without
    // overlap, from is not below to and nothing is touched.
    const std::int64_t from = field > at ? field : at;
    const std::int64_t fieldEnd = field + TSDIGEST_RESERVED_SIZE;
    const std::int64_t to = fieldEnd < at + n ? fieldEnd : at + n;
    if (from < to)
        std::memset(block + (from - at), 0, static_cast<std::size_t>(to - from));
}

} // namespace

bool tsDigestLocate(TSDigestSource& file, std::int64_t length, TSDigestPlace& place,
                    TSArcHeader& trailing, TSArcExtHeader& trailingExt) {
    constexpr std::int64_t copySize = TSARC_HEADER_SIZE + TSARC_EXT_HEADER_SIZE;
    if (length < copySize)
        return false;
    // Rounds down to the last aligned position that leaves room for both records, so fewer than
    // TSARC_TRAILER_ALIGN bytes may follow the copy and it is still found. The mask works only for
    // a power of two.
    const std::int64_t at =
        (length - copySize) & ~static_cast<std::int64_t>(TSARC_TRAILER_ALIGN - 1);
    if (!readWhole(file, at, &trailing, sizeof trailing) ||
        !readWhole(file, at + TSARC_HEADER_SIZE, &trailingExt, sizeof trailingExt))
        return false;
    if (std::memcmp(trailing.magic, TSARC_MAGIC, sizeof TSARC_MAGIC) != 0 || trailing.version != 4)
        return false;
    // The leading copy, with its extended header, lies whole in front of the trailing one.
    const std::int64_t leading = trailingExt.archiveOffset;
    // The sign is tested first, so the subtraction cannot overflow. A distance below copySize
    // would let the two copies overlap.
    if (leading < 0 || at - leading < copySize)
        return false;
    place.leadingReserved = leading + TSARC_HEADER_SIZE + TSDIGEST_RESERVED_OFFSET;
    place.trailingReserved = at + TSARC_HEADER_SIZE + TSDIGEST_RESERVED_OFFSET;
    // This can be less than length; bytes behind it are not hashed, and a caller must compare the
    // two itself.
    place.end = at + copySize;
    return true;
}

TSDigestResult tsDigestCompute(TSDigestSource& file, const TSDigestPlace& place,
                               std::uint8_t digest[TSDIGEST_SIZE]) {
    std::uint8_t* block = static_cast<std::uint8_t*>(std::malloc(TSDIGEST_BLOCK));
    if (block == nullptr)
        return TSDigestResult::NO_MEMORY;
    sha256_ctx ctx;
    sha256_init(&ctx);
    TSDigestResult result = TSDigestResult::DONE;
    for (std::int64_t at = 0; at < place.end;) {
        if (file.stopped()) {
            result = TSDigestResult::STOPPED;
            break;
        }
        const std::int64_t left = place.end - at;
        // The last block is cut at place.end, so bytes behind the trailing copy never enter the
        // hash.
        const std::uint32_t want =
            left < TSDIGEST_BLOCK ? static_cast<std::uint32_t>(left) : TSDIGEST_BLOCK;
        const int got = file.readAt(at, block, want);
        if (got <= 0) {
            result = got < 0 ? TSDigestResult::READ_FAILED : TSDigestResult::ENDED_EARLY;
            break;
        }
        const std::uint32_t n = static_cast<std::uint32_t>(got);
        // Must come before the clearing, which overwrites the block in place.
        file.read(at, block, n);
        // Both fields are tried on every block because a block boundary or a short read can split
        // a field; each part is then cleared with the block that holds it.
        clearReserved(block, at, n, place.leadingReserved);
        clearReserved(block, at, n, place.trailingReserved);
        sha256_update(&ctx, n, block);
        at += n;
    }
    std::free(block);
    // digest stays unwritten on every other result. Asking for 28 bytes takes the first 28 of
    // SHA-256's 32.
    if (result == TSDigestResult::DONE)
        sha256_digest(&ctx, TSDIGEST_SIZE, digest);
    return result;
}

bool tsDigestStored(const TSArcExtHeader& ext, std::uint8_t* digest) {
    if (std::memcmp(ext.reserved, TSDIGEST_TAG, TSDIGEST_TAG_SIZE) != 0)
        return false;
    // Without the tag the function has already returned, leaving the caller's buffer as it was.
    if (digest != nullptr)
        std::memcpy(digest, ext.reserved + TSDIGEST_TAG_SIZE, TSDIGEST_SIZE);
    return true;
}

void tsDigestStore(std::uint8_t reserved[TSDIGEST_RESERVED_SIZE],
                   const std::uint8_t digest[TSDIGEST_SIZE]) {
    std::memcpy(reserved, TSDIGEST_TAG, TSDIGEST_TAG_SIZE);
    std::memcpy(reserved + TSDIGEST_TAG_SIZE, digest, TSDIGEST_SIZE);
}

namespace {

// n bytes as lower-case hex, zero-terminated.
void toHex(const std::uint8_t* bytes, std::size_t n, char* hex) {
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < n; ++i) {
        // The high half goes first: 0xD9 becomes "d9".
        hex[2 * i] = digits[bytes[i] >> 4];
        hex[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    hex[2 * n] = '\0';
}

} // namespace

void tsDigestHex(const std::uint8_t digest[TSDIGEST_SIZE], char hex[TSDIGEST_HEX_SIZE]) {
    toHex(digest, TSDIGEST_SIZE, hex);
}

static_assert(TSSHA256_HEX_SIZE == 2 * SHA256_DIGEST_SIZE + 1, "hex text and terminator");

TSDigestResult tsFileSha256(TSDigestSource& file, char hex[TSSHA256_HEX_SIZE]) {
    std::uint8_t* block = static_cast<std::uint8_t*>(std::malloc(TSDIGEST_BLOCK));
    if (block == nullptr)
        return TSDigestResult::NO_MEMORY;
    sha256_ctx ctx;
    sha256_init(&ctx);
    int got = 0;
    // Runs until a read gives 0 or fails, with no length needed and no field cleared. An empty
    // file skips the loop and gets the SHA-256 of no bytes.
    for (std::int64_t at = 0; (got = file.readAt(at, block, TSDIGEST_BLOCK)) > 0; at += got)
        sha256_update(&ctx, static_cast<std::size_t>(got), block);
    std::free(block);
    if (got < 0)
        return TSDigestResult::READ_FAILED;
    std::uint8_t sum[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof sum, sum);
    toHex(sum, sizeof sum, hex);
    return TSDigestResult::DONE;
}
