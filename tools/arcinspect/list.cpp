// -l: the archive's digest, for its author to publish; one line per file (package index, size,
// compressed size, method, local date and time, name) and a line of totals.
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "archive/digest.h"
#include "platform/rtfile.h"
#include "tools/arcinspect/catalogue.h"
#include "tools/arcinspect/modes.h"

namespace inspect {

namespace {

// The method's name, "?" for a method without a decoder.
const char* methodName(std::int16_t method) {
    const TSMethod* m = tsFindMethod(method);
    return m ? m->name : "?";
}

std::string dateTime(std::int32_t seconds) {
    const std::time_t t = seconds;
    std::tm tm;
    char buf[32];
    if (!localtime_r(&t, &tm) || !std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm))
        return "-";
    return buf;
}

// One line per file header as the reader's walk finds it; every file is passed over.
class Lister : public TSExtractHandler {
  public:
    Lister(std::int64_t length, const TSPackHeader& pack, std::uint64_t& files,
           std::uint64_t& bytes, std::uint64_t& packed)
        : length(length), pack(pack), files(files), bytes(bytes), packed(packed) {}

    std::string cut; // why the listing stopped early, when the reader's walk did not

    std::int32_t nextFile(TSFileHeader& fh, std::int64_t at) override {
        // The reader takes a header that the file's end cuts as far as it goes; a listing of
        // its zero-filled rest would mislead.
        if (length >= 0 && at + TSFILE_HEADER_SIZE > length) {
            cut = "truncated: the file ends at offset " + std::to_string(length) +
                  ", inside file header " + std::to_string(index + 1) + " of " +
                  std::to_string(pack.fileCount.get()) + " at offset " + std::to_string(at);
            return TSACT_CANCEL;
        }
        ++index;
        const std::uint32_t size = static_cast<std::uint32_t>(fh.origSize.get());
        const std::uint32_t comp = static_cast<std::uint32_t>(fh.compSize.get());
        std::printf("%7d %10" PRIu32 " %11" PRIu32 " %7s %s  %s\n", static_cast<int>(pack.index),
                    size, comp, methodName(fh.method), dateTime(fh.fileTime).c_str(),
                    shownFileName(fh).c_str());
        ++files;
        bytes += size;
        packed += comp;
        return TSACT_SKIP;
    }

  private:
    std::int64_t length;
    int index = 0;
    const TSPackHeader& pack;
    std::uint64_t& files;
    std::uint64_t& bytes;
    std::uint64_t& packed;
};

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
    TSCheckSink nothing;
    forEachPackage(archive, [&](const TSPackHeader& p) {
        if (!wanted(o, p))
            return;
        Lister lister(rtLength(archive.archiveHandle), p, files, bytes, packed);
        TSWalkStop stop;
        tsExtractPackage(archive.archiveHandle, p, nothing, lister, nullptr, &stop);
        if (stop.reason != TSStopReason::NONE || !lister.cut.empty()) {
            std::fflush(stdout);
            cli::fail(PROGRAM, o.archive,
                      "package " + std::to_string(p.index.get()) + ": " +
                          (lister.cut.empty() ? stopText(archive, p, stop) : lister.cut));
            ++bad;
        }
    });
    std::printf("------- ---------- -----------                           ----\n");
    std::printf("        %10" PRIu64 " %11" PRIu64 "                           %" PRIu64 " %s\n",
                bytes, packed, files, files == 1 ? "file" : "files");
    return bad == 0 ? cli::EXIT_OK : cli::EXIT_FAILED;
}

} // namespace inspect
