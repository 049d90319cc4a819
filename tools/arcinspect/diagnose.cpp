// Looks at the file again on its own terms: finds the archive header as the reader would (the
// trailing copy, else the first header of a known version in the scanned range; stray magic
// bytes of another version, such as a constant in the stub's own code, are passed over), then
// follows every region the header describes and reports the first that the file does not hold
// whole, or the first record that is wrong.
#include "tools/arcinspect/diagnose.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "archive/tsarchive.h"
#include "platform/printable.h"
#include "platform/rtfile.h"
#include "tools/common/cli.h"

namespace inspect {

namespace {

// The reader looks for a leading header only in the first 200000 bytes, but a download cut
// short behind a larger stub still deserves the verdict "truncated": the diagnosis looks
// further, a block at a time.
constexpr std::int64_t SCAN_POSITIONS = 64 * 1024 * 1024;
constexpr std::int64_t SCAN_BLOCK = 1024 * 1024;

struct File {
    int handle;
    std::int64_t length;

    // Reads n bytes at pos; false when the file does not hold them all.
    bool read(std::int64_t pos, void* out, std::uint32_t n) const {
        std::memset(out, 0, n);
        return pos >= 0 && length - pos >= n && rtSeek(handle, pos) >= 0 &&
               rtRead(handle, out, n) == static_cast<int>(n);
    }
};

bool isMagic(const std::uint8_t* p) {
    return std::memcmp(p, TSARC_MAGIC, sizeof TSARC_MAGIC) == 0;
}

bool knownVersion(std::int16_t v) {
    return v == 3 || v == 4;
}

// The position of the header the reader should have found, or -1; firstMagic gets the first
// position of the magic at all (-1 when none).
std::int64_t findHeader(const File& f, std::int64_t& firstMagic) {
    firstMagic = -1;
    TSArcHeader h;
    if (f.length >= TSARC_HEADER_SIZE + TSARC_EXT_HEADER_SIZE) {
        const std::int64_t probe =
            (f.length - (TSARC_HEADER_SIZE + TSARC_EXT_HEADER_SIZE)) & ~std::int64_t(511);
        if (f.read(probe, &h, sizeof h) && isMagic(h.magic) && knownVersion(h.version))
            return probe;
    }
    const std::int64_t span = f.length < SCAN_POSITIONS + 4 ? f.length : SCAN_POSITIONS + 4;
    // Blocks overlap by the six bytes that the magic and the version take.
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(SCAN_BLOCK + 6));
    for (std::int64_t start = 0; start + 4 <= span; start += SCAN_BLOCK) {
        const std::int64_t n = span - start < SCAN_BLOCK + 6 ? span - start : SCAN_BLOCK + 6;
        if (!f.read(start, buf.data(), static_cast<std::uint32_t>(n)))
            return -1;
        for (std::int64_t j = 0; j < SCAN_BLOCK && j + 4 <= n; ++j) {
            const std::int64_t i = start + j;
            if (i >= SCAN_POSITIONS || !isMagic(&buf[static_cast<std::size_t>(j)]))
                continue;
            if (firstMagic < 0)
                firstMagic = i;
            if (n - j < 6 && span == f.length) // the file ends inside the header
                return i;
            const std::size_t v = static_cast<std::size_t>(j) + 4;
            if (knownVersion(static_cast<std::int16_t>(buf[v] | (buf[v + 1] << 8))))
                return i;
        }
    }
    return -1;
}

std::string truncatedAt(const File& f, const std::string& region, std::int64_t at) {
    return "truncated: the file ends at offset " + std::to_string(f.length) + ", inside " + region +
           " at offset " + std::to_string(at);
}

std::string damagedAt(std::int64_t at, const std::string& what) {
    return "damaged at offset " + std::to_string(at) + ": " + what;
}

// Follows the regions behind the header at pos; empty when the file holds them all whole.
std::string followRegions(const File& f, std::int64_t pos) {
    TSArcHeader h;
    if (!f.read(pos, &h, sizeof h))
        return truncatedAt(f, "the archive header", pos);
    std::int64_t at = pos + TSARC_HEADER_SIZE;
    TSArcExtHeader ext;
    const bool extRead = f.read(at, &ext, sizeof ext);
    // A leading copy that says 3 is followed by the extended header all the same when the
    // archive was appended to an executable.
    const bool hasExt = h.version == 4 ||
                        (extRead && ext.size == TSARC_EXT_HEADER_SIZE && ext.archiveOffset == pos);
    if (hasExt) {
        if (!extRead)
            return truncatedAt(f, "the extended header", at);
        at = std::int64_t(ext.archiveOffset) + TSARC_HEADER_SIZE + ext.size;
    }
    if (h.compScriptSize < 0 || h.extDataSize < 0 || h.packageCount < 0)
        return damagedAt(pos, "the archive header holds a negative size");
    const struct {
        const char* name;
        std::int64_t size;
    } regions[] = {{"the install script", h.compScriptSize},
                   {"the extended data", h.extDataSize},
                   {"the package table", std::int64_t(h.packageCount) * TSPACK_HEADER_SIZE}};
    for (const auto& r : regions) {
        if (f.length - at < r.size)
            return truncatedAt(f, r.name, at);
        at += r.size;
    }
    const std::int64_t table = at - std::int64_t(h.packageCount) * TSPACK_HEADER_SIZE;
    for (int p = 0; p < h.packageCount; ++p) {
        TSPackHeader pack;
        const std::int64_t packAt = table + std::int64_t(p) * TSPACK_HEADER_SIZE;
        f.read(packAt, &pack, sizeof pack);
        if (pack.fileCount <= 0)
            return damagedAt(packAt, "package " + std::to_string(pack.index.get()) + " has " +
                                         std::to_string(pack.fileCount.get()) + " files");
        std::int64_t fileAt = static_cast<std::uint32_t>(pack.firstFileHeader.get());
        for (int i = 0; i < pack.fileCount; ++i) {
            TSFileHeader fh;
            if (!f.read(fileAt, &fh, sizeof fh))
                return truncatedAt(
                    f, "a file header of package " + std::to_string(pack.index.get()), fileAt);
            if (fh.magic != TSFILE_MAGIC)
                return damagedAt(fileAt, "no file header here");
            if (tsFieldLength(fh.name, sizeof fh.name) >= sizeof fh.name)
                return damagedAt(fileAt, "file name without an end");
            if (fh.compSize < 0)
                return damagedAt(fileAt, "file header with a negative size");
            const std::string name = printableText(fh.name);
            if (f.length - (fileAt + TSFILE_HEADER_SIZE) < fh.compSize)
                return truncatedAt(f, "the data of " + name, fileAt + TSFILE_HEADER_SIZE);
            fileAt += TSFILE_HEADER_SIZE + fh.compSize;
        }
    }
    return "";
}

std::string statusText(std::int32_t status) {
    return std::to_string(status) + " " + tsStatusName(status);
}

} // namespace

std::string openFailure(const std::string& path, std::int32_t status) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return "is a directory, not an archive";
    if (status == TSARC_OPEN_FAILED) {
        const int err = cli::hostOpenError(path);
        return (err == ENOENT ? std::string("no such file")
                              : cli::withHostError("cannot be read", err)) +
               "; reader status " + statusText(status);
    }
    File f{rtOpen(path.c_str(), RT_O_RDONLY | RT_O_BINARY, RT_SH_DENYWR, 0), 0};
    if (f.handle < 0)
        return cli::withHostError("cannot be read", cli::hostOpenError(path));
    f.length = rtLength(f.handle);
    std::int64_t firstMagic = -1;
    const std::int64_t at = findHeader(f, firstMagic);
    std::string why;
    if (at < 0) {
        TSArcHeader h;
        f.read(firstMagic, &h, sizeof h);
        if (status == TSARC_TOO_OLD)
            why = "an archive of the old format version " + std::to_string(h.version.get()) +
                  ", which this system does not read";
        else if (firstMagic >= 0)
            why = "not an archive (no archive header of a known version; magic bytes at offset " +
                  std::to_string(firstMagic) + ")";
        else
            why = "not an archive (no archive header)";
    } else {
        why = followRegions(f, at);
        if (why.empty()) {
            if (status == TSARC_SCRIPT_ERROR)
                why =
                    "damaged: the install script does not decompress (" + statusText(status) + ")";
            else
                why = "damaged: the reader refuses it (" + statusText(status) + ")";
        }
    }
    rtClose(f.handle);
    return why + "; reader status " + statusText(status);
}

} // namespace inspect
