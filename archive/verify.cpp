// Checking the digest of an opened archive through the runtime's file calls, a large block at a
// time.
#include <cstring>
#include <vector>

#include "archive/digest.h"
#include "archive/tsarchive.h"
#include "platform/rtfile.h"

namespace {

class HandleSource : public TSDigestSource {
  public:
    HandleSource(int handle, bool (*stop)(), TSDigestObserver* observer)
        : handle(handle), stop(stop), observer(observer) {}
    int readAt(std::int64_t at, void* buffer, std::uint32_t n) override {
        const int got = rtSeek(handle, at) != at ? -1 : rtRead(handle, buffer, n);
        failed = failed || got < 0;
        return got;
    }
    bool stopped() override { return stop != nullptr && stop(); }
    void read(std::int64_t at, const std::uint8_t* block, std::uint32_t n) override {
        if (observer != nullptr)
            observer->read(at, block, n);
    }
    bool failed = false; // a seek or read failed: what was not read is not known to be damaged

  private:
    int handle;
    bool (*stop)();
    TSDigestObserver* observer;
};

// True when the copy at the end of the file is the one that open took.
bool openedTrailingCopy(const TSArchive& archive, const TSArcHeader& header,
                        const TSArcExtHeader& ext) {
    return std::memcmp(&header, &archive.header, sizeof header) == 0 &&
           std::memcmp(&ext, &archive.extHeader, sizeof ext) == 0;
}

// True when an archive header stands at position at with a tagged extended header behind it.
bool sealedHeaderAt(TSDigestSource& file, std::int64_t at) {
    TSArcHeader header;
    TSArcExtHeader ext;
    return at >= 0 && file.readAt(at, &header, sizeof header) == int(sizeof header) &&
           std::memcmp(header.magic, TSARC_MAGIC, sizeof TSARC_MAGIC) == 0 &&
           file.readAt(at + TSARC_HEADER_SIZE, &ext, sizeof ext) == int(sizeof ext) &&
           tsDigestStored(ext);
}

TSDigestCheck checked(TSDigestState state, bool noMemory = false, bool stopped = false) {
    TSDigestCheck check;
    check.state = state;
    check.noMemory = noMemory;
    check.stopped = stopped;
    return check;
}

} // namespace

namespace {

TSDigestCheck checkWith(TSArchive& archive, int handle, std::int64_t packageAt, bool (*stop)(),
                        TSDigestObserver* observer) {
    HandleSource file(handle, stop, observer);
    const std::int64_t length = rtLength(handle);
    if (length < 0)
        return checked(TSDigestState::UNREADABLE);
    const bool claimed = packageAt >= 0 && sealedHeaderAt(file, packageAt);
    TSDigestPlace place;
    TSArcHeader trailing;
    TSArcExtHeader trailingExt;
    std::memset(&trailing, 0, sizeof trailing);
    std::memset(&trailingExt, 0, sizeof trailingExt);
    const bool located = tsDigestLocate(file, length, place, trailing, trailingExt) &&
                         openedTrailingCopy(archive, trailing, trailingExt);
    if (!located) {
        // Without the trailing copy that open took there is nothing a digest could cover: a
        // tag is then a file whose end has moved, or a copy out of place; unless the file
        // could not be read where the copies stand.
        if (file.failed)
            return checked(TSDigestState::UNREADABLE);
        return checked(claimed || tsDigestStored(archive.extHeader) ? TSDigestState::MISMATCH
                                                                    : TSDigestState::NONE);
    }
    TSArcExtHeader leadingExt;
    const std::int64_t leadingAt = place.leadingReserved - TSDIGEST_RESERVED_OFFSET;
    if (file.readAt(leadingAt, &leadingExt, sizeof leadingExt) !=
        static_cast<int>(sizeof leadingExt))
        return checked(TSDigestState::UNREADABLE);
    std::uint8_t stored[TSDIGEST_SIZE];
    const bool trailingTagged = tsDigestStored(trailingExt, stored);
    const bool leadingTagged = tsDigestStored(leadingExt);
    if (!trailingTagged && !leadingTagged)
        return checked(claimed ? TSDigestState::MISMATCH : TSDigestState::NONE);
    // Both copies are written alike: one tagged alone, or two that differ, is damage. A sealed
    // header where the archive must begin is the leading copy of this very digest.
    if (trailingTagged != leadingTagged ||
        std::memcmp(leadingExt.reserved, trailingExt.reserved, TSDIGEST_RESERVED_SIZE) != 0 ||
        (claimed && leadingAt != packageAt + TSARC_HEADER_SIZE))
        return checked(TSDigestState::MISMATCH);
    // The writer ends the file with the trailing copy: whatever lies behind it came later.
    if (place.end != length)
        return checked(TSDigestState::MISMATCH);
    std::uint8_t computed[TSDIGEST_SIZE];
    switch (tsDigestCompute(file, place, computed)) {
    case TSDigestResult::DONE:
        break;
    case TSDigestResult::ENDED_EARLY:
        return checked(TSDigestState::MISMATCH);
    case TSDigestResult::READ_FAILED:
        return checked(TSDigestState::UNREADABLE);
    case TSDigestResult::NO_MEMORY:
        return checked(TSDigestState::UNREADABLE, true);
    case TSDigestResult::STOPPED:
        return checked(TSDigestState::UNREADABLE, false, true);
    }
    // Bytes that another process appends meanwhile are not what was checked.
    if (std::memcmp(stored, computed, TSDIGEST_SIZE) != 0 || rtLength(handle) != length)
        return checked(TSDigestState::MISMATCH);
    return checked(TSDigestState::OK);
}

} // namespace

TSDigestCheck tsDigestCheck(TSArchive& archive, std::int64_t packageAt, bool (*stop)()) {
    return checkWith(archive, archive.archiveHandle, packageAt, stop, nullptr);
}

TSDigestCheck tsDigestCheckObserved(TSArchive& archive, std::int64_t packageAt, bool (*stop)(),
                                    TSDigestObserver& observer) {
    return checkWith(archive, archive.archiveHandle, packageAt, stop, &observer);
}

TSDigestState tsDigestVerify(TSArchive& archive) {
    return tsDigestCheck(archive, -1).state;
}

TSDigestResult tsFileSha256(int handle, char hex[TSSHA256_HEX_SIZE]) {
    HandleSource file(handle, nullptr, nullptr);
    return tsFileSha256(file, hex);
}

namespace {

// Passes over every file header, notes where the last file's data end and the first file
// whose data a file of length bytes does not hold whole.
class DataEnd : public TSExtractHandler {
  public:
    DataEnd(TSArchiveEnd& e, std::int64_t length) : e(e), length(length) {}
    std::int32_t nextFile(TSFileHeader& h, std::int64_t at) override {
        const std::int64_t data = at + TSFILE_HEADER_SIZE;
        const std::int64_t end = data + static_cast<std::uint32_t>(h.compSize.get());
        if (end > last)
            last = end;
        if (e.cutData < 0 && length >= 0 && end > length) {
            e.cutData = data;
            const std::size_t n = tsFieldLength(h.name, sizeof h.name);
            std::memcpy(e.cutName, h.name, n);
            e.cutName[n] = '\0';
        }
        return TSACT_SKIP;
    }
    std::int64_t last = -1;

  private:
    TSArchiveEnd& e;
    std::int64_t length;
};

bool readAt(int handle, std::int64_t at, void* buffer, std::uint32_t n) {
    return rtSeek(handle, at) == at && rtRead(handle, buffer, n) == static_cast<int>(n);
}

// For an archive without a digest: true when the bytes behind its data are the zero fill and
// the start of a trailing copy (the leading one but for its version), so that only the rest of
// that copy is missing: a zero fill stands only in front of a trailing copy.
bool endsInItsTrailer(int handle, const TSArchiveEnd& e, std::int64_t length) {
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

TSArchiveEnd archiveEnd(TSArchive& archive, int handle, std::int64_t start) {
    TSArchiveEnd e;
    e.start = start;
    const std::int64_t length = rtLength(handle);
    DataEnd walk(e, length);
    TSCheckSink nothing;
    bool whole = true;
    for (BSRoot* item : archive.packHeaders) {
        const TSPackHeader& pack = *static_cast<TSPackHeaderLI*>(item)->data;
        TSWalkStop stop;
        tsExtractPackage(handle, pack, nothing, walk, nullptr, &stop);
        whole = whole && stop.reason == TSStopReason::NONE;
        if (stop.reason != TSStopReason::NONE && length >= 0 &&
            stop.offset + TSFILE_HEADER_SIZE > length && e.missing < 0)
            e.missing = stop.offset;
    }
    if (!whole || walk.last < 0)
        return e;
    e.dataEnd = walk.last;
    e.trailer = (walk.last + TSARC_TRAILER_ALIGN - 1) & ~std::int64_t(TSARC_TRAILER_ALIGN - 1);
    e.end = e.trailer + TSARC_HEADER_SIZE + TSARC_EXT_HEADER_SIZE;
    return e;
}

} // namespace

TSArchiveEnd tsArchiveEnd(TSArchive& archive, std::int64_t start) {
    return archiveEnd(archive, archive.archiveHandle, start);
}

TSExtent tsExtentOf(const TSArchiveEnd& e, std::int64_t length) {
    if (e.end < 0)
        return e.missing >= 0 ? TSExtent::CUT : TSExtent::AS_BUILT;
    if (length == e.end)
        return TSExtent::AS_BUILT;
    return length > e.end ? TSExtent::GROWN : TSExtent::CUT;
}

TSWholeCheck tsWholeCheck(TSArchive& archive) {
    return tsWholeCheck(archive, archive.archiveHandle);
}

TSWholeCheck tsWholeCheck(TSArchive& archive, int handle) {
    TSWholeCheck w;
    w.digest = checkWith(archive, handle, -1, nullptr, nullptr);
    // Only an archive with an extended header has a trailing copy to end with.
    if (w.digest.state == TSDigestState::UNREADABLE || archive.header.version != 4)
        return w;
    w.length = rtLength(handle);
    if (w.length < 0)
        return w;
    w.end = archiveEnd(archive, handle, archive.extHeader.archiveOffset);
    const bool sealed = w.digest.state != TSDigestState::NONE;
    if (w.end.end < 0 && (w.end.missing < 0 || !sealed))
        return w;
    // Without a digest the file's end is known only when part of its trailing copy is there.
    if (sealed || endsInItsTrailer(handle, w.end, w.length))
        w.extent = tsExtentOf(w.end, w.length);
    // A digest that holds over the bytes that were built still leaves a file with more.
    if (w.extent != TSExtent::AS_BUILT && w.digest.state == TSDigestState::OK)
        w.digest.state = TSDigestState::MISMATCH;
    return w;
}
