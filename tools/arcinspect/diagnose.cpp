// Formats what the reader found when open failed. The reader looks for a leading header only
// in its scan range and takes the first magic bytes it meets there, so when it found no header
// of a readable version, the diagnosis asks it to look further for one (a download cut short
// behind a large stub, or stray magic bytes in the stub's own code in front of the archive),
// and to open the archive from there as the lost trailing copy would have led it.
#include "tools/arcinspect/diagnose.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/printable.h"
#include "platform/rtfile.h"
#include "tools/arcinspect/catalogue.h"
#include "tools/arcinspect/whole.h"
#include "tools/common/cli.h"

namespace inspect {

namespace {

// How far the diagnosis looks for a leading header.
constexpr std::uint32_t DIAGNOSIS_POSITIONS = 64 * 1024 * 1024;

std::string statusText(std::int32_t status) {
    return std::to_string(status) + " " + tsStatusName(status);
}

// The region of f in words, with the package and file where that says more.
std::string regionText(TSArchive& a, const TSOpenFailure& f) {
    if (f.region == TSRegion::FILE_HEADER ||
        (f.region == TSRegion::PACKAGE_TABLE && f.package >= 0)) {
        std::int32_t i = 0;
        for (BSListIterator it = a.packHeaders.begin(), end = a.packHeaders.end(); it != end;
             ++it, ++i) {
            if (i != f.package)
                continue;
            const TSPackHeader& pack = *static_cast<TSPackHeaderLI*>(*it)->data;
            const std::string which = "package " + std::to_string(pack.index.get());
            if (f.region == TSRegion::PACKAGE_TABLE)
                return "the package header of " + which;
            return "file header " + std::to_string(f.file + 1) + " of " +
                   std::to_string(pack.fileCount.get()) + " of " + which;
        }
    }
    return tsRegionName(f.region);
}

// What the reader found, for an archive whose header it found.
std::string describe(TSArchive& a, std::int64_t length) {
    const TSOpenFailure& f = a.failure;
    if (f.limit != TSLimit::NONE)
        return "too large for the reader: it has " + std::to_string(f.found) + " " +
               tsLimitUnit(f.limit) + ", more than the " + std::to_string(tsLimitValue(f.limit)) +
               " that the reader and the stub read";
    if (f.cut || (length >= 0 && f.offset >= length))
        return "truncated: the file ends at offset " + std::to_string(length) +
               (length >= 0 && f.offset >= length ? ", before " : ", inside ") + regionText(a, f) +
               " at offset " + std::to_string(f.offset);
    const std::string what = *f.detail ? f.detail : "the reader refuses it";
    if (f.offset < 0)
        return "damaged: " + what;
    return "damaged at offset " + std::to_string(f.offset) + ", in " + regionText(a, f) + ": " +
           what;
}

// The archive opened from a header that the reader did not find: what is wrong behind it. A
// file whose data are all there but which does not end where the archive does lost (or gained)
// bytes at its end, where the reader looks for the trailing copy.
std::string behindSoundHeader(TSArchive& a, std::int64_t at, std::int64_t length) {
    const TSArchiveEnd e = tsArchiveEnd(a, at);
    if (e.cutData >= 0)
        return "truncated: the file ends at offset " + std::to_string(length) +
               ", inside the data of " + shownText(e.cutName) + " at offset " +
               std::to_string(e.cutData);
    const std::string extent = extentText(e, length);
    if (!extent.empty())
        return extent;
    if (e.end >= 0 && length == e.end)
        return "damaged at offset " + std::to_string(e.trailer) +
               ": the trailing copy of the archive header, through which the reader finds the "
               "archive, is not sound (the leading copy at offset " +
               std::to_string(at) + " is)";
    return "damaged: the archive header at offset " + std::to_string(at) +
           " is sound, but the reader does not find it";
}

// Opens the archive from its leading copy at at, on handle (which it takes), and says what is
// wrong with it.
std::string fromLeadingCopy(int handle, std::int64_t at) {
    const std::int64_t length = rtLength(handle);
    TSArchive again;
    const std::int32_t rc = again.openLeadingAt(handle, at);
    std::string why =
        rc != TSARC_OK ? describe(again, length) : behindSoundHeader(again, at, length);
    again.close();
    return why;
}

// No header of a readable version where the reader looked: look further.
std::string noHeader(const std::string& path, const TSOpenFailure& f, std::int32_t status) {
    const int handle = rtOpen(path.c_str(), RT_O_RDONLY | RT_O_BINARY, RT_SH_DENYWR, 0);
    if (handle < 0)
        return cli::withHostError("cannot be read", cli::hostOpenError(path));
    const std::int64_t at = tsFindArchiveHeader(handle, DIAGNOSIS_POSITIONS);
    if (at >= 0 && at != f.offset)
        return fromLeadingCopy(handle, at);
    rtClose(handle);
    if (status == TSARC_TOO_OLD)
        return "an archive of an old format version, which this system does not read";
    if (f.offset >= 0)
        return "not an archive (no archive header of a known version; magic bytes at offset " +
               std::to_string(f.offset) + ")";
    return "not an archive (no archive header)";
}

// When the reader, finding no trailing copy, took the leading copy of an archive appended to an
// executable (which says version 3 and is followed by the extended header that names it): what
// is wrong with that archive, else "". The reader reads such a copy as a plain archive and
// fails somewhere behind it, far from the cause.
std::string appendedWithoutTrailer(const std::string& path) {
    const int handle = rtOpen(path.c_str(), RT_O_RDONLY | RT_O_BINARY, RT_SH_DENYWR, 0);
    if (handle < 0)
        return "";
    const std::int64_t at = tsFindArchiveHeader(handle, DIAGNOSIS_POSITIONS);
    TSArcHeader header;
    TSArcExtHeader ext;
    if (at >= 0 && rtSeek(handle, at) == at &&
        rtRead(handle, &header, sizeof header) == static_cast<int>(sizeof header) &&
        rtRead(handle, &ext, sizeof ext) == static_cast<int>(sizeof ext) && header.version == 3 &&
        ext.size == TSARC_EXT_HEADER_SIZE && ext.archiveOffset == at)
        return fromLeadingCopy(handle, at);
    rtClose(handle);
    return "";
}

} // namespace

std::string openFailure(TSArchive& failed, const std::string& path, std::int32_t status,
                        bool withCode) {
    const std::string code = withCode ? " (reader status " + statusText(status) + ")" : "";
    struct stat st {}; // a length of 0 when the file can no longer be looked at
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return "is a directory, not an archive";
    if (status == TSARC_OPEN_FAILED) {
        const int err = cli::hostOpenError(path);
        return (err == ENOENT ? std::string("no such file")
                              : cli::withHostError("cannot be read", err)) +
               code;
    }
    const TSOpenFailure& f = failed.failure;
    std::string why;
    if (f.region == TSRegion::ARCHIVE_HEADER &&
        (status == TSARC_NO_HEADER || status == TSARC_UNKNOWN_VERSION || status == TSARC_TOO_OLD)) {
        why = noHeader(path, f, status);
    } else if (failed.header.version == 3) {
        why = appendedWithoutTrailer(path);
    }
    if (why.empty())
        why = describe(failed, st.st_size);
    return why + code;
}

} // namespace inspect
