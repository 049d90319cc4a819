// The default mode: the archive header, the packages and every file header as the reader
// sees them.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/printable.h"
#include "platform/rtfile.h"
#include "tools/arcinspect/catalogue.h"
#include "tools/arcinspect/modes.h"

namespace inspect {

namespace {

// width has to be the array's own size, as sizeof gives it at the calls, because the pointer alone
// does not carry it.
std::string field(const char* text, std::size_t width) {
    return shownText(std::string(text, tsFieldLength(text, width)));
}

std::string timeText(std::int32_t seconds) {
    // Taken as seconds since 1970 and shown without a time zone shift: 0 gives 1970-01-01
    // 00:00:00, and -1 the second before it.
    const std::time_t t = seconds;
    std::tm tm;
    char buf[32];
    if (!gmtime_r(&t, &tm) || !std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm))
        return "?";
    return buf;
}

void printHeader(const TSArchive& a) {
    const TSArcHeader& h = a.header;
    std::printf("version: %d\n", static_cast<int>(h.version));
    std::printf("targetPath: \"%s\"\n", field(h.targetPath, sizeof h.targetPath).c_str());
    std::printf("infoText1: \"%s\"\n", field(h.infoText1, sizeof h.infoText1).c_str());
    std::printf("infoText2: \"%s\"\n", field(h.infoText2, sizeof h.infoText2).c_str());
    std::printf("infoText3: \"%s\"\n", field(h.infoText3, sizeof h.infoText3).c_str());
    std::printf("infoWords: %d %d\n", static_cast<int>(h.infoWord1), static_cast<int>(h.infoWord2));
    if (h.version == 4)
        std::printf("archiveOffset: %d\n", static_cast<int>(a.extHeader.archiveOffset));
    std::printf("packages: %d\n", static_cast<int>(h.packageCount));
    // Both sizes are the header's claims; the script itself is not read here.
    std::printf("script: %s (%d compressed)\n", counted(h.scriptSize, "byte").c_str(),
                static_cast<int>(h.compScriptSize));
    std::printf("extended data: %s\n", counted(h.extDataSize, "byte").c_str());
}

// Reads the file header at pos; false when no byte could be read there.
bool readFileHeader(int handle, std::int64_t pos, TSFileHeader& fh) {
    // Cleared first, so that a header cut by the file's end shows zeros where its bytes are
    // missing instead of leftovers from the stack. One byte read is enough to count as a header.
    std::memset(&fh, 0, sizeof fh);
    return rtSeek(handle, pos) >= 0 && rtRead(handle, &fh, sizeof fh) > 0;
}

// Every header the package claims, as far as the file goes, stepping by each header's size
// even where the magic is wrong: a dump shows what is there.
void printFiles(const TSArchive& a, const TSPackHeader& p) {
    // Offsets are taken as unsigned, so a field of 0x80000000 means 2147483648 and not a negative
    // position. The 64-bit pos then keeps the sums below from wrapping.
    std::int64_t pos = static_cast<std::uint32_t>(p.firstFileHeader.get());
    // Files are numbered from 0 here, while the texts about cut headers count from 1.
    for (int i = 0; i < p.fileCount; ++i) {
        TSFileHeader fh;
        if (!readFileHeader(a.archiveHandle, pos, fh)) {
            std::printf("  file %d: unreadable at %lld\n", i, static_cast<long long>(pos));
            // Without this header there is no compSize to step by, so the places of the remaining
            // files are unknown.
            return;
        }
        std::printf("  file %d: \"%s\" method %d size %d compressed %d time %s (%d) "
                    "crc 0x%08X%s\n",
                    i, shownFileName(fh).c_str(), static_cast<int>(fh.method),
                    static_cast<int>(fh.origSize), static_cast<int>(fh.compSize),
                    timeText(fh.fileTime).c_str(), static_cast<int>(fh.fileTime),
                    static_cast<unsigned>(fh.crc), fh.magic == TSFILE_MAGIC ? "" : " BAD MAGIC");
        // The next header follows this file's data: from 1000 with 200 compressed bytes, pos
        // becomes 1200 plus the header size. The step is never zero or negative, so a wrong size
        // can lead astray but not back.
        pos += TSFILE_HEADER_SIZE + static_cast<std::uint32_t>(fh.compSize.get());
    }
}

} // namespace

int dumpArchive(TSArchive& archive, const Options& o) {
    printHeader(archive);
    int ordinal = 0;
    forEachPackage(archive, [&](const TSPackHeader& p) {
        // Counted before the filter, so the number stays the place in the table: if just the third
        // package is wanted, it prints as package 2.
        const int at = ordinal++;
        if (!wanted(o, p))
            return;
        std::printf("package %d: index %d \"%s\" files %d first header at %d\n", at,
                    static_cast<int>(p.index), shownPackageName(p).c_str(),
                    static_cast<int>(p.fileCount), static_cast<int>(p.firstFileHeader));
        printFiles(archive, p);
    });
    // Unreadable headers and bad magic show in the listing but do not change the exit code.
    return cli::EXIT_OK;
}

} // namespace inspect
