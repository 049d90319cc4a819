// Byte encoders for the archive records: each record is built as a zero-filled block of its
// exact size and every field is stored little-endian at its offset.
#pragma once

#include "tools/arcbuild/arcbuild.h"

#include <cstdint>
#include <string>

namespace arcbuild {

constexpr std::uint32_t ARC_HEADER_SIZE = 532;
constexpr std::uint32_t EXT_HEADER_SIZE = 40;
constexpr std::uint32_t PACK_HEADER_SIZE = 48;
constexpr std::uint32_t FILE_HEADER_SIZE = 285;
constexpr std::uint32_t TRAILER_ALIGN = 512;
constexpr std::uint16_t FILE_MAGIC = 0xF012;

// Field widths of the text fields; the terminator takes one byte of each.
constexpr std::size_t TARGET_PATH_FIELD = 256;
constexpr std::size_t INFO_TEXT_FIELD = 64;
constexpr std::size_t INFO_TEXT3_FIELD = 128;
constexpr std::size_t PACK_NAME_FIELD = 32;
constexpr std::size_t FILE_NAME_FIELD = 256;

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
// Appends a package header.
void appendPackHeader(Bytes& out, const PackFields& fields, const std::string& name);
// Stores a package header over the 48 bytes at position at (already reserved in out).
void storePackHeader(Bytes& out, std::uint32_t at, const PackFields& fields,
                     const std::string& name);

struct FileFields {
    std::int16_t method = 0;
    std::int16_t package = 0;
    std::uint32_t origSize = 0;
    std::uint32_t compSize = 0;
    std::uint32_t crc = 0;
    std::int32_t fileTime = 0;
    std::int32_t fileTime2 = 0;
};
// Appends a file header.
void appendFileHeader(Bytes& out, const FileFields& fields, const std::string& name);

// True when text fits a zero-terminated field of width bytes and holds no zero byte itself.
bool fitsField(const std::string& text, std::size_t width);

} // namespace arcbuild
