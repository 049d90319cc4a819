// -l: the file's digest checked and its SHA-256, then one line per file (its package's index
// and name, size, local date and time, name) and a line of totals; -lv adds each file's
// method, compressed size and ratio, the time to the second and the checksum, as unzip -v does.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/printable.h"
#include "platform/rtfile.h"
#include "tools/arcinspect/catalogue.h"
#include "tools/arcinspect/modes.h"
#include "tools/arcinspect/testmode.h"
#include "tools/arcinspect/whole.h"

namespace inspect {

namespace {

// The method's name, "?" for a method without a decoder.
const char* methodName(std::int16_t method) {
    const TSMethod* m = tsFindMethod(method);
    return m ? m->name : "?";
}

std::string dateTime(std::int32_t seconds, bool withSeconds) {
    const std::time_t t = seconds;
    std::tm tm;
    char buf[32];
    if (!localtime_r(&t, &tm) ||
        !std::strftime(buf, sizeof buf, withSeconds ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d %H:%M", &tm))
        return withSeconds ? "-                  " : "-               ";
    return buf;
}

// What compression saved, as unzip gives it: "82%", "-3%" for data that grew, "0%" for none.
std::string ratio(std::uint64_t size, std::uint64_t packed) {
    if (size == 0)
        return "0%";
    const long long saved = (static_cast<long long>(size) - static_cast<long long>(packed)) * 100 /
                            static_cast<long long>(size);
    return std::to_string(saved) + "%";
}

struct Totals {
    std::uint64_t files = 0, bytes = 0, packed = 0;
};

// "30000 Tamsel": the package column's text.
std::string packageLabel(const TSPackHeader& pack) {
    return std::to_string(pack.index.get()) + " " + shownPackageName(pack);
}

std::string padded(const std::string& s, std::size_t width) {
    return s.size() < width ? s + std::string(width - s.size(), ' ') : s;
}

// One line per file header as the reader's walk finds it; every file is passed over.
class Lister : public TSExtractHandler {
  public:
    Lister(std::int64_t length, const TSPackHeader& pack, std::size_t width, bool verbose,
           Totals& totals)
        : length(length), pack(pack), label(padded(packageLabel(pack), width)), verbose(verbose),
          totals(totals) {}

    std::string cut; // why the listing stopped early, when the reader's walk did not

    std::int32_t nextFile(TSFileHeader& fh, std::int64_t at) override {
        // The reader takes a header that the file's end cuts as far as it goes; a listing of
        // its zero-filled rest would mislead.
        if (cutsHeader(length, at)) {
            cut = cutHeaderText(length, pack, index, at);
            return TSACT_CANCEL;
        }
        ++index;
        const std::uint32_t size = static_cast<std::uint32_t>(fh.origSize.get());
        const std::uint32_t comp = static_cast<std::uint32_t>(fh.compSize.get());
        if (verbose)
            std::printf("%s %10" PRIu32 " %7s %10" PRIu32 " %5s  %s  %08X  %s\n", label.c_str(),
                        size, methodName(fh.method), comp, ratio(size, comp).c_str(),
                        dateTime(fh.fileTime, true).c_str(), static_cast<unsigned>(fh.crc),
                        shownFileName(fh).c_str());
        else
            std::printf("%s %10" PRIu32 "  %s  %s\n", label.c_str(), size,
                        dateTime(fh.fileTime, false).c_str(), shownFileName(fh).c_str());
        ++totals.files;
        totals.bytes += size;
        totals.packed += comp;
        return TSACT_SKIP;
    }

  private:
    std::int64_t length;
    int index = 0;
    const TSPackHeader& pack;
    std::string label;
    bool verbose;
    Totals& totals;
};

// The digest's line: the stored value and what the check found.
void printDigest(const WholeFile& whole) {
    const std::string fault =
        whole.fault() == "grown" ? "the file has grown" : "the file is " + whole.fault();
    std::string said;
    if (whole.stored.empty())
        said = "none (built without a digest)";
    else if (whole.holds())
        said = whole.stored + " (checked: the file is as it was built)";
    else if (!whole.cause.empty())
        said = whole.stored + " (stored; " + fault + ")";
    else if (whole.check.digest.state == TSDigestState::UNREADABLE)
        said = whole.stored + " (stored; it cannot be checked: " +
               (whole.check.digest.noMemory ? "there is not enough memory"
                                            : "the file cannot be read") +
               ")";
    else
        said = whole.stored + " (stored; the file does not match it)";
    if (whole.stored.empty() && !whole.cause.empty())
        said += "; " + fault;
    std::printf("Digest: %s\n", said.c_str());
}

} // namespace

int listArchive(TSArchive& archive, const Options& o) {
    // The check and the file's SHA-256 read the whole file each, at the same time.
    cli::ProgressLine line(!o.quiet);
    WholeFileCheck check(archive);
    std::string sha, why;
    const bool summed = fileSha256(archive.archiveHandle, sha, why, line, o.archive);
    const WholeFile& whole = check.result(line, o.archive);
    printDigest(whole);
    if (summed)
        std::printf("SHA-256: %s  %s\n", sha.c_str(), printableText(o.archive).c_str());
    else
        std::printf("SHA-256: not computed: %s\n", why.c_str());
    std::size_t width = std::strlen("Package");
    forEachPackage(archive, [&](const TSPackHeader& p) {
        if (wanted(o, p))
            width = std::max(width, packageLabel(p).size());
    });
    const std::string rule(width, '-'), blank(width, ' ');
    if (o.verbose) {
        std::printf("%s     Length  Method       Size  Cmpr  Date       Time      Checksum  Name\n",
                    padded("Package", width).c_str());
        std::printf("%s ---------- ------- ---------- -----  ---------- --------  --------  ----\n",
                    rule.c_str());
    } else {
        std::printf("%s     Length  Date       Time   Name\n", padded("Package", width).c_str());
        std::printf("%s ----------  ---------- -----  ----\n", rule.c_str());
    }
    Totals totals;
    int bad = 0;
    TSCheckSink nothing;
    forEachPackage(archive, [&](const TSPackHeader& p) {
        if (!wanted(o, p))
            return;
        Lister lister(rtLength(archive.archiveHandle), p, width, o.verbose, totals);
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
    const std::string files = counted(static_cast<long long>(totals.files), "file");
    if (o.verbose) {
        std::printf("%s ----------         ---------- -----                                 ----\n",
                    blank.c_str());
        std::printf("%s %10" PRIu64 "         %10" PRIu64
                    " %5s                                 %s\n",
                    blank.c_str(), totals.bytes, totals.packed,
                    ratio(totals.bytes, totals.packed).c_str(), files.c_str());
    } else {
        std::printf("%s ----------                    ----\n", blank.c_str());
        std::printf("%s %10" PRIu64 "                    %s\n", blank.c_str(), totals.bytes,
                    files.c_str());
    }
    std::fflush(stdout);
    if (!whole.holds()) {
        cli::fail(PROGRAM, o.archive,
                  whole.cause.empty() ? digestVerdict(whole.check.digest) : whole.cause);
        ++bad;
    }
    return bad == 0 ? cli::EXIT_OK : cli::EXIT_FAILED;
}

} // namespace inspect
