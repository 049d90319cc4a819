/*
 * Finds where an archive already inside an executable begins, by letting the archive reader open
 * the file and then turning what it read into a position in the bytes.
 */
#include "tools/arcbuild/prefix.h"

#include <algorithm>
#include <cstring>

#include "archive/tsarchive.h"

namespace arcbuild {

std::int64_t carriedArchive(const std::string& path, const Bytes& bytes) {
    TSArchive archive;
    const std::int32_t status = archive.open(path.c_str());
    archive.close();
    if (status != TSARC_OK)
        return -1;
    // A trailing copy leads to the archive's start; a leading copy stands at it.
    if (archive.header.version == 4 && archive.extHeader.archiveOffset >= 0 &&
        std::size_t(archive.extHeader.archiveOffset) < bytes.size())
        return archive.extHeader.archiveOffset;
    // Without a usable offset, the header just read is looked up byte for byte, and its first
    // occurrence is the answer.
    const std::uint8_t* header = reinterpret_cast<const std::uint8_t*>(&archive.header);
    const auto at = std::search(bytes.begin(), bytes.end(), header, header + sizeof archive.header);
    return at == bytes.end() ? -1 : std::int64_t(at - bytes.begin());
}

} // namespace arcbuild
