// -l: the archive's digest, for its author to publish; one line per file (package index, size,
// compressed size, method, local date and time, name) and a line of totals.
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "archive/digest.h"
#include "tools/arcinspect/catalogue.h"
#include "tools/arcinspect/modes.h"

namespace inspect {

namespace {

const char* methodName(std::int16_t method) {
    switch (method) {
    case 0:
        return "stored";
    case 1:
        return "bzip2";
    default:
        return "?";
    }
}

std::string dateTime(std::int32_t seconds) {
    const std::time_t t = seconds;
    std::tm tm;
    char buf[32];
    if (!localtime_r(&t, &tm) || !std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm))
        return "-";
    return buf;
}

} // namespace

int listArchive(TSArchive& archive, const Options& o) {
    // As stored: -t checks it against the file.
    std::uint8_t digest[TSDIGEST_SIZE];
    char hex[TSDIGEST_HEX_SIZE];
    if (tsDigestStored(archive.extHeader, digest)) {
        tsDigestHex(digest, hex);
        std::printf("Digest: %s\n", hex);
    } else {
        std::printf("Digest: none (built by another writer)\n");
    }
    std::printf("Package     Length  Compressed  Method  Date       Time   Name\n");
    std::printf("------- ---------- ----------- ------- ---------- -----  ----\n");
    std::uint64_t files = 0, bytes = 0, packed = 0;
    int bad = 0;
    forEachPackage(archive, [&](const TSPackHeader& p) {
        if (!wanted(o, p))
            return;
        std::string error;
        const bool whole = walkPackage(
            archive, p,
            [&](const TSFileHeader& fh, std::int64_t, std::int64_t) {
                const std::uint32_t size = static_cast<std::uint32_t>(fh.origSize.get());
                const std::uint32_t comp = static_cast<std::uint32_t>(fh.compSize.get());
                std::printf("%7d %10" PRIu32 " %11" PRIu32 " %7s %s  %s\n",
                            static_cast<int>(p.index), size, comp, methodName(fh.method),
                            dateTime(fh.fileTime).c_str(), shownFileName(fh).c_str());
                ++files;
                bytes += size;
                packed += comp;
                return true;
            },
            error);
        if (!whole) {
            std::fflush(stdout);
            cli::fail(PROGRAM, o.archive,
                      "package " + std::to_string(p.index.get()) + ": " + error);
            ++bad;
        }
    });
    std::printf("------- ---------- -----------                           ----\n");
    std::printf("        %10" PRIu64 " %11" PRIu64 "                           %" PRIu64 " %s\n",
                bytes, packed, files, files == 1 ? "file" : "files");
    return bad == 0 ? cli::EXIT_OK : cli::EXIT_FAILED;
}

} // namespace inspect
