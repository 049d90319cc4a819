// The archive records as the builder writes them: each is the reader's own record (records.h),
// filled field by field and appended as its bytes.
#pragma once

#include <cstdint>
#include <string>

#include "archive/records.h"
#include "tools/arcbuild/arcbuild.h"

namespace arcbuild {

// The values of the archive header that both copies share; only the version differs.
struct HeaderFields {
    std::int16_t packageCount = 0;
    std::int16_t scriptSize = 0;
    std::int16_t compScriptSize = 0;
    std::int32_t extDataSize = 0;
};

// Appends the archive header with the given version.
void appendArcHeader(Bytes& out, const ArchiveSpec& recipe, const HeaderFields& fields,
                     std::int16_t version);
// Appends the extended header: size 40, archiveOffset, reserved zero.
void appendExtHeader(Bytes& out, std::uint32_t archiveOffset);

struct PackFields {
    std::int16_t index = 0;
    std::int16_t fileCount = 0;
    std::uint32_t firstFileHeader = 0;
    std::uint32_t origSize = 0;
    std::uint32_t compSize = 0;
};
// The package header of the fields and the name.
TSPackHeader packHeader(const PackFields& fields, const std::string& name);

struct FileFields {
    std::int16_t method = 0;
    std::int16_t package = 0;
    std::uint32_t origSize = 0;
    std::uint32_t compSize = 0;
    std::uint32_t crc = 0;
    std::int32_t fileTime = 0;
    std::int32_t fileTime2 = 0;
};
// The file header of the fields and the name.
TSFileHeader fileHeader(const FileFields& fields, const std::string& name);

// Appends the bytes of a record.
template <typename Record> void appendRecord(Bytes& out, const Record& record) {
    const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(&record);
    out.insert(out.end(), p, p + sizeof record);
}

// True when text fits a zero-terminated field of width bytes and holds no zero byte itself.
bool fitsField(const std::string& text, std::size_t width);

} // namespace arcbuild
