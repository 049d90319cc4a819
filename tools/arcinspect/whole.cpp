#include "tools/arcinspect/whole.h"

#include <nettle/sha2.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/rtfile.h"
#include "tools/arcinspect/catalogue.h"
#include "tools/common/cli.h"

namespace inspect {

namespace {

constexpr std::int64_t COPY_SIZE = TSARC_HEADER_SIZE + TSARC_EXT_HEADER_SIZE;

// Passes over every file header and notes where the last file's data end.
class DataEnd : public TSExtractHandler {
  public:
    std::int32_t nextFile(TSFileHeader& h, std::int64_t at) override {
        const std::int64_t end =
            at + TSFILE_HEADER_SIZE + static_cast<std::uint32_t>(h.compSize.get());
        if (end > last)
            last = end;
        return TSACT_SKIP;
    }
    std::int64_t last = -1;
};

std::string bytesText(std::int64_t n) {
    return counted(n, "byte");
}

bool readAt(int handle, std::int64_t at, void* buffer, std::uint32_t n) {
    return rtSeek(handle, at) == at && rtRead(handle, buffer, n) == static_cast<int>(n);
}

// For an archive without a digest: true when the bytes behind its data are the zero fill and
// the start of a trailing copy (the leading one but for its version), so that only the rest of
// that copy is missing: a zero fill stands only in front of a trailing copy.
bool endsInItsTrailer(int handle, const ArchiveEnd& e, std::int64_t length) {
    if (length <= e.dataEnd || length >= e.end)
        return false;
    const std::int64_t fillEnd = length < e.trailer ? length : e.trailer;
    std::vector<std::uint8_t> fill(static_cast<std::size_t>(fillEnd - e.dataEnd));
    if (!fill.empty() && !readAt(handle, e.dataEnd, fill.data(), std::uint32_t(fill.size())))
        return false;
    for (std::uint8_t b : fill)
        if (b != 0)
            return false;
    if (length <= e.trailer)
        return true;
    const std::uint32_t n = static_cast<std::uint32_t>(length - e.trailer);
    std::vector<std::uint8_t> copy(n), leading(n);
    if (!readAt(handle, e.trailer, copy.data(), n) || !readAt(handle, e.start, leading.data(), n))
        return false;
    // The version field (bytes 4 and 5) is the one that differs.
    for (std::uint32_t i = 0; i < n; ++i)
        if ((i < 4 || i > 5) && copy[i] != leading[i])
            return false;
    return true;
}

} // namespace

ArchiveEnd archiveEnd(TSArchive& archive, std::int64_t start) {
    ArchiveEnd e;
    e.start = start;
    DataEnd walk;
    TSCheckSink nothing;
    bool whole = true;
    const std::int64_t length = rtLength(archive.archiveHandle);
    forEachPackage(archive, [&](const TSPackHeader& pack) {
        TSWalkStop stop;
        tsExtractPackage(archive.archiveHandle, pack, nothing, walk, nullptr, &stop);
        whole = whole && stop.reason == TSStopReason::NONE;
        if (stop.reason != TSStopReason::NONE && length >= 0 &&
            stop.offset + TSFILE_HEADER_SIZE > length && e.missing < 0)
            e.missing = stop.offset;
    });
    if (!whole || walk.last < 0)
        return e;
    e.dataEnd = walk.last;
    e.trailer = (walk.last + TSARC_TRAILER_ALIGN - 1) & ~std::int64_t(TSARC_TRAILER_ALIGN - 1);
    e.end = e.trailer + COPY_SIZE;
    return e;
}

std::string extentText(const ArchiveEnd& e, std::int64_t length) {
    if (e.end < 0 && e.missing >= 0)
        return "truncated: the file ends at offset " + std::to_string(length) +
               (length > e.missing ? ", inside" : ", before") + " the file header at offset " +
               std::to_string(e.missing);
    if (e.end < 0 || length == e.end)
        return "";
    const std::string at = " at offset " + std::to_string(e.trailer);
    if (length > e.end)
        return "grown: the archive ends at offset " + std::to_string(e.end) +
               ", but the file goes on for " + bytesText(length - e.end) +
               " more, added after it was built";
    std::string where;
    if (length > e.trailer)
        where = "inside the trailing copy of the archive header" + at;
    else if (length > e.dataEnd)
        where = "before the trailing copy of the archive header" + at;
    else
        where = "inside the data of its files";
    return "truncated: the file ends at offset " + std::to_string(length) + ", " + where + ": " +
           bytesText(e.end - length) + " short of the archive's end at offset " +
           std::to_string(e.end);
}

std::string WholeFile::fault() const {
    if (!cause.empty())
        return cause.substr(0, cause.find(':'));
    switch (state) {
    case TSDigestState::MISMATCH:
        return "digest does not match";
    case TSDigestState::UNREADABLE:
        return "digest cannot be checked";
    default:
        return "";
    }
}

WholeFile checkWholeFile(TSArchive& archive) {
    WholeFile w;
    std::uint8_t digest[TSDIGEST_SIZE];
    if (tsDigestStored(archive.extHeader, digest)) {
        char hex[TSDIGEST_HEX_SIZE];
        tsDigestHex(digest, hex);
        w.stored = hex;
    }
    w.state = tsDigestVerify(archive);
    // Only an archive with an extended header has a trailing copy to end with.
    if (w.state == TSDigestState::UNREADABLE || archive.header.version != 4)
        return w;
    const int handle = archive.archiveHandle;
    const std::int64_t length = rtLength(handle);
    const ArchiveEnd e = archiveEnd(archive, archive.extHeader.archiveOffset);
    if (length < 0 || (e.end < 0 && (e.missing < 0 || w.state == TSDigestState::NONE)))
        return w;
    // Without a digest the file's end is known only when part of its trailing copy is there.
    if (w.state != TSDigestState::NONE || endsInItsTrailer(handle, e, length))
        w.cause = extentText(e, length);
    // A digest that holds over the bytes that were built still leaves a file with more.
    if (!w.cause.empty() && w.state == TSDigestState::OK)
        w.state = TSDigestState::MISMATCH;
    return w;
}

bool fileSha256(int handle, std::string& hex, std::string& why) {
    constexpr std::uint32_t BLOCK = 1u << 20;
    std::vector<std::uint8_t> block(BLOCK);
    sha256_ctx ctx;
    sha256_init(&ctx);
    if (rtSeek(handle, 0) != 0) {
        why = cli::withHostError("cannot be read", errno);
        return false;
    }
    for (;;) {
        const int got = rtRead(handle, block.data(), BLOCK);
        if (got < 0) {
            why = cli::withHostError("cannot be read", errno);
            return false;
        }
        if (got == 0)
            break;
        sha256_update(&ctx, static_cast<std::size_t>(got), block.data());
    }
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest);
    static const char digits[] = "0123456789abcdef";
    hex.clear();
    for (std::uint8_t b : digest) {
        hex += digits[b >> 4];
        hex += digits[b & 0x0F];
    }
    return true;
}

} // namespace inspect
