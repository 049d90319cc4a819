// arcinspect [-t] ARCHIVE: opens an archive as the stub does and lists its header, packages and
// files, or prints the status and its name when the open fails. -t runs the test mode instead.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "archive/tsarchive.h"
#include "platform/rtfile.h"
#include "tools/arcinspect/testmode.h"

namespace {

std::string field(const char* text, std::size_t width) {
    return std::string(text, tsFieldLength(text, width));
}

std::string timeText(std::int32_t seconds) {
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
    std::printf("script: %d bytes (%d compressed)\n", static_cast<int>(h.scriptSize),
                static_cast<int>(h.compScriptSize));
    std::printf("extended data: %d bytes\n", static_cast<int>(h.extDataSize));
}

// Reads the file header at pos; false when no byte could be read there.
bool readFileHeader(int handle, std::int32_t pos, TSFileHeader& fh) {
    std::memset(&fh, 0, sizeof fh);
    return rtSeek(handle, pos) >= 0 && rtRead(handle, &fh, sizeof fh) > 0;
}

void printFiles(const TSArchive& a, const TSPackHeader& p) {
    std::int32_t pos = p.firstFileHeader;
    for (int i = 0; i < p.fileCount; ++i) {
        TSFileHeader fh;
        if (!readFileHeader(a.archiveHandle, pos, fh)) {
            std::printf("  file %d: unreadable at %d\n", i, static_cast<int>(pos));
            return;
        }
        std::printf("  file %d: \"%s\" method %d size %d compressed %d time %s (%d) "
                    "crc 0x%08X%s\n",
                    i, field(fh.name, sizeof fh.name).c_str(), static_cast<int>(fh.method),
                    static_cast<int>(fh.origSize), static_cast<int>(fh.compSize),
                    timeText(fh.fileTime).c_str(), static_cast<int>(fh.fileTime),
                    static_cast<unsigned>(fh.crc), fh.magic == TSFILE_MAGIC ? "" : " BAD MAGIC");
        pos = static_cast<std::int32_t>(static_cast<std::uint32_t>(pos) + TSFILE_HEADER_SIZE +
                                        static_cast<std::uint32_t>(fh.compSize.get()));
    }
}

void printPackages(TSArchive& a) {
    int index = 0;
    for (BSListIterator it = a.packHeaders.begin(), end = a.packHeaders.end(); it != end;
         ++it, ++index) {
        const TSPackHeader& p = *static_cast<TSPackHeaderLI*>(*it)->data;
        std::printf("package %d: index %d \"%s\" files %d first header at %d\n", index,
                    static_cast<int>(p.index), field(p.name, sizeof p.name).c_str(),
                    static_cast<int>(p.fileCount), static_cast<int>(p.firstFileHeader));
        printFiles(a, p);
    }
}

int usage() {
    std::fprintf(stderr, "usage: arcinspect [-t] ARCHIVE\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "-t") == 0)
        return arcinspectTest(argv[2]);
    if (argc != 2 || argv[1][0] == '-')
        return usage();
    TSArchive archive;
    const std::int32_t status = archive.open(argv[1]);
    if (status != 0) {
        std::printf("open failed: %d %s\n", static_cast<int>(status), tsStatusName(status));
        archive.close();
        return 1;
    }
    printHeader(archive);
    printPackages(archive);
    archive.close();
    return 0;
}
