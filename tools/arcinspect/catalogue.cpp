#include "tools/arcinspect/catalogue.h"

#include <cstdio>
#include <cstring>

#include "platform/printable.h"
#include "platform/rtfile.h"

namespace inspect {

std::string packageName(const TSPackHeader& pack) {
    return std::string(pack.name, tsFieldLength(pack.name, sizeof pack.name));
}

std::string fileName(const TSFileHeader& header) {
    return std::string(header.name, tsFieldLength(header.name, sizeof header.name));
}

std::string shownPackageName(const TSPackHeader& pack) {
    return printableText(packageName(pack));
}

std::string shownFileName(const TSFileHeader& header) {
    return printableText(fileName(header));
}

bool walkPackage(TSArchive& archive, const TSPackHeader& pack, const FileVisitor& visit,
                 std::string& error) {
    const int handle = archive.archiveHandle;
    const std::int64_t length = rtLength(handle);
    std::int64_t pos = static_cast<std::uint32_t>(pack.firstFileHeader.get());
    for (int i = 0; i < pack.fileCount; ++i) {
        TSFileHeader fh;
        std::memset(&fh, 0, sizeof fh);
        const int got = rtSeek(handle, pos) < 0 ? -1 : rtRead(handle, &fh, sizeof fh);
        if (got < static_cast<int>(sizeof fh)) {
            error = "truncated: the file ends at offset " + std::to_string(length) +
                    ", inside file header " + std::to_string(i + 1) + " of " +
                    std::to_string(pack.fileCount.get()) + " at offset " + std::to_string(pos);
            return false;
        }
        if (fh.magic != TSFILE_MAGIC || fh.compSize < 0) {
            error = "damaged at offset " + std::to_string(pos) + ": " +
                    (fh.magic != TSFILE_MAGIC ? "no file header here"
                                              : "file header with a negative size");
            return false;
        }
        const std::int64_t dataPos = pos + TSFILE_HEADER_SIZE;
        if (!visit(fh, pos, dataPos))
            return true;
        pos = dataPos + fh.compSize;
    }
    return true;
}

void forEachPackage(TSArchive& archive, const std::function<void(const TSPackHeader&)>& visit) {
    for (BSListIterator it = archive.packHeaders.begin(), end = archive.packHeaders.end();
         it != end; ++it)
        visit(*static_cast<TSPackHeaderLI*>(*it)->data);
}

int reportNotReached(const TSPackHeader& pack, int visited, const std::string& error) {
    const int missed = pack.fileCount - visited;
    std::printf("[%d %s] %d file(s) not reached: %s\n", static_cast<int>(pack.index),
                shownPackageName(pack).c_str(), missed, error.c_str());
    return missed;
}

} // namespace inspect
