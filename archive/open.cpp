// Opening an archive: finding its header, reading the install script, the extended data and the
// package table, and building the file catalogue.
//
// Three choices of this reader:
// - A failed allocation (the scan buffer, the script buffers, a package header, the catalogue's
//   read-ahead, a catalogue entry, its name, a list item or its node) ends the operation with
//   TSARC_OUT_OF_MEMORY, the same code as a failed allocation of the extended data block.
// - The script is decoded by the pipeline's bzip2 decoder. A stream that ends only behind its
//   compressed size, or decodes to more than the script's stated size and its terminator, ends
//   with TSARC_SCRIPT_ERROR, like every other decompression failure.
// - A file name without a terminating zero in its 256-byte field is refused with TSARC_BAD_DATA:
//   it is not a text of the field, and no path built from it could be extracted.
//
// Counts and sizes from the file are checked against the file's length, and against the
// absolute limits of tsarchive.h, before anything is allocated for them, so a hostile archive
// cannot make the reader allocate without bound, not even a sparse file that claims a length it
// does not hold.
#include <cstdlib>
#include <cstring>
#include <new>

#include "archive/digest.h"
#include "archive/readahead.h"
#include "archive/tsarchive.h"
#include "platform/rtfile.h"

namespace {

constexpr std::uint32_t SCAN_POSITIONS = 200000; // positions 0..199999 are tried
constexpr std::uint32_t SCAN_BLOCK = 65536;
// Consecutive blocks overlap by a header less one byte, so every header that begins in the
// scanned range lies whole within one block.
constexpr std::uint32_t SCAN_STEP = SCAN_BLOCK - (TSARC_HEADER_SIZE - 1);

// Wrap-around 32-bit addition, as the format's position arithmetic is done.
std::int32_t add32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

bool isMagic(const std::uint8_t* p) {
    return std::memcmp(p, TSARC_MAGIC, sizeof(TSARC_MAGIC)) == 0;
}

// The first offset in [0, limit] at which the magic begins, or -1. Needs limit + 4 bytes.
std::int64_t findMagic(const std::uint8_t* buf, std::uint32_t limit) {
    const std::uint8_t* p = buf;
    const std::uint8_t* last = buf + limit;
    while (p <= last) {
        p = static_cast<const std::uint8_t*>(std::memchr(p, TSARC_MAGIC[0], last - p + 1));
        if (!p)
            return -1;
        if (isMagic(p))
            return p - buf;
        ++p;
    }
    return -1;
}

// The bytes left in the file from the current position; -1 when that is not known.
std::int64_t bytesLeft(int handle) {
    const std::int64_t length = rtLength(handle);
    const std::int64_t at = rtTell(handle);
    if (length < 0 || at < 0)
        return -1;
    return at < length ? length - at : 0;
}

// Where open stopped: the failure record, and the status to return.
std::int32_t stopped(TSOpenFailure& f, std::int32_t status, TSRegion region, std::int64_t offset,
                     const char* detail = "") {
    f.status = status;
    f.region = region;
    f.offset = offset;
    f.detail = detail;
    return status;
}

// The file ends before the n bytes from the current position.
bool cutShort(int handle, std::int64_t n) {
    const std::int64_t left = bytesLeft(handle);
    return left >= 0 && left < n;
}

// The script's buffer as the output of its decode.
class ScriptOutput : public TSOutput {
  public:
    explicit ScriptOutput(char* buffer) : at(buffer) {}
    std::uint32_t write(const void* data, std::uint32_t n) override {
        std::memcpy(at, data, n);
        at += n;
        return n;
    }

  private:
    char* at;
};

struct Freed {
    char* p;
    ~Freed() { std::free(p); }
};

} // namespace

std::int32_t TSArchive::open(const char* path) {
    return openHandle(path ? rtOpen(path, RT_O_RDONLY | RT_O_BINARY, RT_SH_DENYWR, 0) : -1);
}

std::int32_t TSArchive::openHandle(int handle) {
    if (handle < 0) {
        archiveHandle = 0; // 0 stands for "no file"
        failure = TSOpenFailure();
        return stopped(failure, TSARC_OPEN_FAILED, TSRegion::FILE, -1);
    }
    archiveHandle = handle;
    std::int32_t status = readHeader(handle);
    if (status == 0)
        status = readPackHeaders(handle);
    if (status == 0)
        status = readFileHeaders(handle);
    return status;
}

void TSArchive::close() {
    if (archiveHandle != 0)
        rtClose(archiveHandle);
    archiveHandle = 0;
}

// Finds the first position 0..positions - 1 at which the magic stands (with readable set, only
// one followed by a readable version, 3 or 4) and leaves header and the file position exactly
// as trying each position in turn (seek, read 532 bytes) would have left them, but reads the
// file in large blocks. at is the position found.
static std::int32_t scanForHeader(int handle, TSArcHeader& header, std::uint32_t positions,
                                  bool readable, std::int64_t& at) {
    std::uint8_t* buf = static_cast<std::uint8_t*>(std::malloc(SCAN_BLOCK));
    if (!buf)
        return TSARC_OUT_OF_MEMORY;
    std::int32_t status = TSARC_NO_HEADER;
    for (std::uint32_t start = 0; start < positions; start += SCAN_STEP) {
        if (rtSeek(handle, start) < 0) {
            status = TSARC_SEEK_FAILED;
            break;
        }
        const int got = rtRead(handle, buf, SCAN_BLOCK);
        // Fewer than four bytes hold no magic; none at all is where the one-by-one scan's read
        // would have delivered nothing.
        if (got < static_cast<int>(sizeof(TSARC_MAGIC)))
            break;
        const std::uint32_t n = static_cast<std::uint32_t>(got);
        const bool atEnd = n < SCAN_BLOCK;
        std::uint32_t limit = atEnd ? n - sizeof(TSARC_MAGIC) : SCAN_BLOCK - TSARC_HEADER_SIZE;
        if (positions - 1 - start < limit)
            limit = positions - 1 - start;
        std::int64_t found = findMagic(buf, limit);
        // The version follows the magic; near the end of a block it may lie in the next one,
        // which overlaps this one by a header's length.
        while (readable && found >= 0 && std::uint32_t(found) + 6 <= n &&
               !((buf[found + 4] == 3 || buf[found + 4] == 4) && buf[found + 5] == 0)) {
            const std::uint32_t next = std::uint32_t(found) + 1;
            const std::int64_t more = next <= limit ? findMagic(buf + next, limit - next) : -1;
            found = more < 0 ? -1 : next + more;
        }
        if (found >= 0) {
            const std::uint32_t off = static_cast<std::uint32_t>(found);
            const std::uint32_t k = n - off < TSARC_HEADER_SIZE ? n - off : TSARC_HEADER_SIZE;
            std::uint8_t* h = reinterpret_cast<std::uint8_t*>(&header);
            std::memcpy(h, buf + off, k);
            // Near the end of the file each read fills fewer bytes; every index that the last
            // reads left alone holds the file's last byte from an earlier position's read, or
            // the cleared value where no read reached it.
            const std::uint32_t length = start + n;
            for (std::uint32_t i = k; i < TSARC_HEADER_SIZE; ++i)
                h[i] = i < length ? buf[n - 1] : 0;
            status = rtSeek(handle, start + off + k) < 0 ? TSARC_SEEK_FAILED : TSARC_OK;
            at = start + off;
            break;
        }
        if (atEnd)
            break;
    }
    std::free(buf);
    return status;
}

// Decompresses the install script of compScriptSize bytes at the current position into
// script (scriptSize + 1 bytes, zero-terminated).
static std::int32_t readScript(int handle, std::int16_t compSize, std::int16_t size,
                               char*& script) {
    static_assert(INT16_MAX <= TSARC_MAX_SCRIPT_SIZE, "the script's fields stay within the limit");
    if (size < 0) // no buffer can hold a script of negative length
        return TSARC_SCRIPT_ERROR;
    if (bytesLeft(handle) == 0)
        return TSARC_NO_HEADER;
    Freed input{static_cast<char*>(std::calloc(static_cast<std::size_t>(compSize), 1))};
    if (!input.p)
        return TSARC_OUT_OF_MEMORY;
    const std::uint32_t outSize = static_cast<std::uint32_t>(size) + 1;
    script = static_cast<char*>(std::calloc(outSize, 1));
    if (!script)
        return TSARC_OUT_OF_MEMORY;
    if (rtRead(handle, input.p, static_cast<std::uint32_t>(compSize)) <= 0)
        return TSARC_NO_HEADER;
    // The stream must end within the compressed size and fit the buffer; what follows its end
    // is not looked at.
    TSMemorySource source(input.p, static_cast<std::uint32_t>(compSize));
    ScriptOutput output(script);
    TSDecodeEvents quiet;
    TSDecodeTotals totals;
    const TSDecodeResult r =
        tsDecodeStream(*tsFindMethod(TSMETHOD_BZIP2), source, output, outSize, quiet, totals);
    if (!r.complete())
        return r.outcome == TSOutcome::NO_MEMORY ? TSARC_OUT_OF_MEMORY : TSARC_SCRIPT_ERROR;
    script[size] = '\0';
    return TSARC_OK;
}

// Reads the extended data block of extDataSize bytes at the current position. Nothing left to
// read gives TSARC_NO_HEADER, as a read that delivers no byte does. A block longer than the
// whole file cannot be read either and gives the same code; a shorter one that runs past the
// end is read as far as it goes, the rest staying zero. A block above the absolute limit is
// not allocated: TSARC_OUT_OF_MEMORY.
static std::int32_t readExtendedData(int handle, std::int32_t size, char*& data) {
    const std::int64_t left = bytesLeft(handle);
    const std::int64_t length = rtLength(handle);
    if (left == 0 || (length >= 0 && size > length))
        return TSARC_NO_HEADER;
    if (size > TSARC_MAX_EXT_DATA_SIZE)
        return TSARC_OUT_OF_MEMORY;
    data = static_cast<char*>(std::calloc(static_cast<std::size_t>(size), 1));
    if (!data)
        return TSARC_OUT_OF_MEMORY;
    if (rtRead(handle, data, static_cast<std::uint32_t>(size)) <= 0)
        return TSARC_NO_HEADER;
    return TSARC_OK;
}

// The version check, and for version 4 the extended header and the move to the script.
static std::int32_t readVersion(int handle, const TSArcHeader& header, TSArcExtHeader& ext) {
    const std::int16_t version = header.version;
    if (version >= 0 && version <= 2)
        return TSARC_TOO_OLD;
    if (version == 3)
        return TSARC_OK;
    if (version != 4)
        return TSARC_UNKNOWN_VERSION;
    std::memset(&ext, 0, sizeof(ext));
    if (rtRead(handle, &ext, sizeof(ext)) < 0)
        return TSARC_NO_HEADER;
    const std::int32_t at = add32(add32(ext.size, TSARC_HEADER_SIZE), ext.archiveOffset);
    rtSeek(handle, at);
    return TSARC_OK;
}

std::int32_t TSArchive::readHeader(int handle) {
    failure = TSOpenFailure();
    // Probe the trailing copy. Below 572 bytes the position wraps negative, the seek fails and
    // the read takes the file's first bytes instead; neither result is checked.
    const std::uint32_t length = static_cast<std::uint32_t>(rtLength(handle));
    const std::uint32_t probe =
        (length - (TSARC_HEADER_SIZE + TSARC_EXT_HEADER_SIZE)) & ~(TSARC_TRAILER_ALIGN - 1);
    std::memset(&header, 0, sizeof(header));
    std::int64_t at = rtSeek(handle, static_cast<std::int32_t>(probe)) < 0 ? 0 : probe;
    rtRead(handle, &header, sizeof(header));
    if (!isMagic(header.magic)) {
        const std::int32_t status = scanForHeader(handle, header, SCAN_POSITIONS, false, at);
        if (status != 0)
            return stopped(failure, status, TSRegion::ARCHIVE_HEADER, -1, "no archive header");
    }
    return readFrom(handle, at);
}

std::int32_t TSArchive::readFrom(int handle, std::int64_t at) {
    std::int32_t status = readVersion(handle, header, extHeader);
    if (status == TSARC_NO_HEADER)
        return stopped(failure, status, TSRegion::EXT_HEADER, at + TSARC_HEADER_SIZE);
    if (status != 0)
        return stopped(failure, status, TSRegion::ARCHIVE_HEADER, at,
                       status == TSARC_TOO_OLD ? "an old format version" : "an unknown version");
    if (header.compScriptSize > 0) {
        const std::int64_t scriptAt = rtTell(handle);
        const bool cut = cutShort(handle, header.compScriptSize);
        status = readScript(handle, header.compScriptSize, header.scriptSize, script);
        if (status != 0) {
            failure.cut = cut;
            return stopped(failure, status, TSRegion::SCRIPT, scriptAt,
                           "the install script does not decompress");
        }
    }
    if (header.extDataSize > 0) {
        const std::int64_t dataAt = rtTell(handle);
        failure.cut = cutShort(handle, header.extDataSize);
        status = readExtendedData(handle, header.extDataSize, extendedData);
        if (status != 0) {
            if (status == TSARC_OUT_OF_MEMORY && header.extDataSize > TSARC_MAX_EXT_DATA_SIZE &&
                !failure.cut) {
                failure.limit = TSLimit::EXT_DATA_SIZE;
                failure.found = header.extDataSize;
            }
            return stopped(failure, status, TSRegion::EXT_DATA, dataAt);
        }
        failure.cut = false;
    }
    return TSARC_OK;
}

std::int32_t TSArchive::openLeadingAt(int handle, std::int64_t at) {
    archiveHandle = handle;
    failure = TSOpenFailure();
    std::memset(&header, 0, sizeof(header));
    if (rtSeek(handle, at) < 0 || rtRead(handle, &header, sizeof(header)) <= 0)
        return stopped(failure, TSARC_NO_HEADER, TSRegion::ARCHIVE_HEADER, at);
    // The leading copy of an appended archive says 3 but is followed by the extended header
    // that the trailing copy, saying 4, would have led the reader to.
    if (header.version == 3) {
        TSArcExtHeader ext;
        std::memset(&ext, 0, sizeof(ext));
        if (rtRead(handle, &ext, sizeof(ext)) == sizeof(ext) && ext.size == TSARC_EXT_HEADER_SIZE &&
            ext.archiveOffset == at)
            header.version = 4;
        rtSeek(handle, at + TSARC_HEADER_SIZE);
    }
    std::int32_t status = readFrom(handle, at);
    if (status == 0)
        status = readPackHeaders(handle);
    if (status == 0)
        status = readFileHeaders(handle);
    return status;
}

std::int64_t tsFindArchiveHeader(int handle, std::uint32_t positions) {
    TSArcHeader header;
    std::int64_t at = -1;
    return scanForHeader(handle, header, positions, true, at) == TSARC_OK ? at : -1;
}

std::int32_t TSArchive::readPackHeaders(int handle) {
    const std::int16_t count = header.packageCount;
    packageTable = rtTell(handle);
    failure.package = -1;
    if (count < 0)
        return stopped(failure, TSARC_BAD_DATA, TSRegion::PACKAGE_TABLE, packageTable,
                       "a negative package count");
    if (count == 0)
        return TSARC_OK;
    // Reading one header after another, the first read that finds the end of the file fails;
    // refuse such a count before anything is allocated for it.
    const std::int64_t left = bytesLeft(handle);
    failure.cut = left >= 0 && left < std::int64_t(count) * TSPACK_HEADER_SIZE;
    if (left >= 0 && (left + TSPACK_HEADER_SIZE - 1) / TSPACK_HEADER_SIZE < count)
        return stopped(failure, TSARC_READ_FAILED, TSRegion::PACKAGE_TABLE, packageTable);
    for (std::int16_t i = 0; i < count; ++i) {
        TSPackHeader* pack = static_cast<TSPackHeader*>(std::calloc(1, sizeof(TSPackHeader)));
        if (!pack)
            return stopped(failure, TSARC_OUT_OF_MEMORY, TSRegion::PACKAGE_TABLE, packageTable);
        if (rtRead(handle, pack, sizeof(TSPackHeader)) <= 0) {
            std::free(pack);
            failure.package = i;
            return stopped(failure, TSARC_READ_FAILED, TSRegion::PACKAGE_TABLE,
                           packageTable + std::int64_t(i) * TSPACK_HEADER_SIZE);
        }
        TSPackHeaderLI* item = new (std::nothrow) TSPackHeaderLI(pack);
        if (!item) {
            std::free(pack);
            return stopped(failure, TSARC_OUT_OF_MEMORY, TSRegion::PACKAGE_TABLE, packageTable);
        }
        if (!packHeaders.append(item)) {
            delete item;
            return stopped(failure, TSARC_OUT_OF_MEMORY, TSRegion::PACKAGE_TABLE, packageTable);
        }
    }
    return TSARC_OK;
}

// Makes the catalogue entry of one file header and appends it to files.
static std::int32_t addCatalogueEntry(BSList& files, const TSFileHeader& fh) {
    // A name must end within its field; see the choices at the top of this file.
    const std::size_t length = tsFieldLength(fh.name, sizeof(fh.name));
    if (length >= sizeof(fh.name))
        return TSARC_BAD_DATA;
    TSFile* entry = static_cast<TSFile*>(std::calloc(1, sizeof(TSFile)));
    if (!entry)
        return TSARC_OUT_OF_MEMORY;
    entry->package = fh.package;
    entry->extra = nullptr;
    entry->name = static_cast<char*>(std::malloc(length + 1));
    TSFileLI* item = entry->name ? new (std::nothrow) TSFileLI(entry) : nullptr;
    if (!item) {
        std::free(entry->name);
        std::free(entry);
        return TSARC_OUT_OF_MEMORY;
    }
    std::memcpy(entry->name, fh.name, length);
    entry->name[length] = '\0';
    if (!files.append(item)) {
        delete item;
        return TSARC_OUT_OF_MEMORY;
    }
    return TSARC_OK;
}

// The status of a catalogue of the packages' file counts, before anything is allocated for it.
// Headers of a sound archive never overlap, so the file holds at most length / 285 of them; a
// larger catalogue needs a read beyond the end, and is refused as that read would fail. One
// within the file's length but above the absolute limit (a sparse file) is not allocated.
// Counts are added up to the first that is not positive, which fails in its own turn.
static std::int32_t checkCatalogueSize(BSList& packHeaders, std::int64_t length,
                                       std::int64_t& entries) {
    entries = 0;
    for (BSListIterator it = packHeaders.begin(), end = packHeaders.end(); it != end; ++it) {
        const std::int16_t count = static_cast<TSPackHeaderLI*>(*it)->data->fileCount;
        if (count <= 0)
            break;
        entries += count;
    }
    if (length >= 0 && entries > length / TSFILE_HEADER_SIZE)
        return TSARC_READ_FAILED;
    if (entries > TSARC_MAX_CATALOGUE_ENTRIES)
        return TSARC_OUT_OF_MEMORY;
    return TSARC_OK;
}

std::int32_t TSArchive::readFileHeaders(int handle) {
    const std::int64_t length = rtLength(handle);
    std::int64_t entries = 0;
    const std::int32_t size = checkCatalogueSize(packHeaders, length, entries);
    failure.cut = size == TSARC_READ_FAILED;
    if (size == TSARC_OUT_OF_MEMORY) {
        failure.limit = TSLimit::CATALOGUE_ENTRIES;
        failure.found = entries;
    }
    if (size != 0)
        return stopped(failure, size, TSRegion::PACKAGE_TABLE, packageTable,
                       "more file headers than the file can hold");
    // Headers of small files lie close together: the read-ahead finds most of them in memory.
    TSReadAhead reader(handle);
    if (!reader.buffered() && packHeaders.count() > 0)
        return stopped(failure, TSARC_OUT_OF_MEMORY, TSRegion::PACKAGE_TABLE, packageTable);
    std::int32_t p = 0;
    for (BSListIterator it = packHeaders.begin(), end = packHeaders.end(); it != end; ++it, ++p) {
        const TSPackHeader* pack = static_cast<TSPackHeaderLI*>(*it)->data;
        const std::int16_t count = pack->fileCount;
        failure.package = p;
        if (count <= 0)
            return stopped(failure, TSARC_BAD_DATA, TSRegion::PACKAGE_TABLE,
                           packageTable + std::int64_t(p) * TSPACK_HEADER_SIZE,
                           "a package without files");
        std::int32_t pos = pack->firstFileHeader;
        for (std::int16_t i = 0; i < count; ++i) {
            failure.file = i;
            const std::int64_t at = static_cast<std::uint32_t>(pos);
            if (reader.seek(pos) < 0)
                return stopped(failure, TSARC_SEEK_FAILED, TSRegion::FILE_HEADER, at);
            TSFileHeader fh;
            std::memset(&fh, 0, sizeof(fh));
            const int got = reader.read(&fh, sizeof(fh));
            if (got <= 0) {
                failure.cut = got == 0;
                return stopped(failure, TSARC_READ_FAILED, TSRegion::FILE_HEADER, at);
            }
            const std::int32_t status = addCatalogueEntry(files, fh);
            if (status != 0)
                return stopped(failure, status, TSRegion::FILE_HEADER, at,
                               status == TSARC_BAD_DATA ? "a file name without an end" : "");
            pos = add32(add32(pos, TSFILE_HEADER_SIZE), fh.compSize);
        }
    }
    failure = TSOpenFailure();
    return TSARC_OK;
}

// done * 100 / total, rounded half up, in 32-bit steps that cannot overflow.
std::int16_t TSArchive::percentage(std::int32_t done, std::int32_t total) {
    std::int32_t n = done, d = total;
    for (int i = 0; i < 2; ++i) {
        if (n > 214748364)
            d /= 10;
        else
            n = static_cast<std::int32_t>(static_cast<std::uint32_t>(n) * 10u);
    }
    if (add32(n, d >> 1) < n) {
        d >>= 1;
        n >>= 1;
    }
    if (d == 0)
        return 0;
    return static_cast<std::int16_t>(static_cast<std::int64_t>(add32(n, d >> 1)) / d);
}

const char* tsRegionName(TSRegion region) {
    switch (region) {
    case TSRegion::NONE:
        return "";
    case TSRegion::FILE:
        return "the file";
    case TSRegion::ARCHIVE_HEADER:
        return "the archive header";
    case TSRegion::EXT_HEADER:
        return "the extended header";
    case TSRegion::SCRIPT:
        return "the install script";
    case TSRegion::EXT_DATA:
        return "the extended data";
    case TSRegion::PACKAGE_TABLE:
        return "the package table";
    case TSRegion::FILE_HEADER:
        return "a file header";
    }
    return "";
}

std::int64_t tsLimitValue(TSLimit limit) {
    switch (limit) {
    case TSLimit::NONE:
        return 0;
    case TSLimit::CATALOGUE_ENTRIES:
        return TSARC_MAX_CATALOGUE_ENTRIES;
    case TSLimit::EXT_DATA_SIZE:
        return TSARC_MAX_EXT_DATA_SIZE;
    }
    return 0;
}

const char* tsLimitUnit(TSLimit limit) {
    switch (limit) {
    case TSLimit::NONE:
        return "";
    case TSLimit::CATALOGUE_ENTRIES:
        return "files in one archive";
    case TSLimit::EXT_DATA_SIZE:
        return "bytes of extended data";
    }
    return "";
}

namespace {

// The catalogue taken from the digest's blocks: each file header is gathered where the one
// before it (or its package) says it begins, as long as the headers follow one another forward
// through the file. Anything else (a position behind the last header, a name without an end, a
// header that the file cuts, a failed allocation) leaves the walk irregular, and open's own
// walk reads the headers again to give its result.
class HeaderWalk : public TSDigestObserver {
  public:
    explicit HeaderWalk(TSArchive& archive) : archive(archive), pack(archive.packHeaders.begin()) {
        irregular = !startPackage(0);
    }
    bool complete() const { return done && !irregular; }

    void read(std::int64_t at, const std::uint8_t* block, std::uint32_t n) override {
        const std::int64_t end = at + n;
        while (!done && !irregular) {
            const std::int64_t from = want + have;
            if (from < at) { // the header began in bytes that were not shown
                irregular = true;
                return;
            }
            if (from >= end)
                return;
            const std::uint32_t k = static_cast<std::uint32_t>(
                end - from < TSFILE_HEADER_SIZE - have ? end - from : TSFILE_HEADER_SIZE - have);
            std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + have, block + (from - at), k);
            have += k;
            if (have == TSFILE_HEADER_SIZE)
                irregular = !take();
        }
    }

  private:
    // Makes the entry of the gathered header and finds where the next one begins.
    bool take() {
        if (addCatalogueEntry(archive.files, header) != TSARC_OK)
            return false;
        have = 0;
        const std::int64_t last = want;
        if (--left > 0) {
            const std::int32_t next =
                add32(add32(static_cast<std::int32_t>(last), TSFILE_HEADER_SIZE), header.compSize);
            return follows(next, last);
        }
        ++pack;
        if (!(pack != archive.packHeaders.end())) {
            done = true;
            return true;
        }
        return startPackage(last);
    }
    bool startPackage(std::int64_t last) {
        if (!(pack != archive.packHeaders.end()))
            return false; // no packages: nothing for a pass to do
        const TSPackHeader* p = static_cast<TSPackHeaderLI*>(*pack)->data;
        left = p->fileCount;
        return left > 0 && follows(p->firstFileHeader, last);
    }
    // want := position, when it lies behind the header at last (or is the first).
    bool follows(std::int32_t position, std::int64_t last) {
        if (position < 0 || (archive.files.count() > 0 && position < last + TSFILE_HEADER_SIZE))
            return false;
        want = position;
        return true;
    }

    TSArchive& archive;
    BSListIterator pack;
    std::int16_t left = 0;
    std::int64_t want = 0;  // where the next header begins
    std::uint32_t have = 0; // its bytes gathered so far
    TSFileHeader header{};
    bool irregular = false;
    bool done = false;
};

} // namespace

std::int32_t tsOpenChecked(TSArchive& archive, int handle, std::int64_t packageAt, bool (*stop)(),
                           TSDigestCheck& check) {
    check = TSDigestCheck();
    if (handle < 0)
        return archive.openHandle(handle);
    archive.archiveHandle = handle;
    std::int32_t status = archive.readHeader(handle);
    if (status == TSARC_OK)
        status = archive.readPackHeaders(handle);
    if (status != TSARC_OK)
        return status;
    std::int64_t entries = 0;
    if (checkCatalogueSize(archive.packHeaders, rtLength(handle), entries) == TSARC_OK) {
        HeaderWalk walk(archive);
        check = tsDigestCheckObserved(archive, packageAt, stop, walk);
        if (walk.complete()) {
            archive.failure = TSOpenFailure();
            return TSARC_OK;
        }
        archive.files.clear();
        if (check.stopped)
            return TSARC_OK; // the run ends: no second pass for a catalogue nobody reads
        status = archive.readFileHeaders(handle);
        return status;
    }
    // Refused before any header is read: open's own walk says why.
    status = archive.readFileHeaders(handle);
    if (status == TSARC_OK)
        check = tsDigestCheck(archive, packageAt, stop);
    return status;
}
