// The record encoders and the patching helpers.
#include "tools/arcbuild/encode.h"

#include <cstring>

namespace arcbuild {

void put16(Bytes& b, std::uint32_t at, std::uint16_t v) {
    if (b.size() < std::size_t(at) + 2)
        b.resize(std::size_t(at) + 2);
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}

void put32(Bytes& b, std::uint32_t at, std::uint32_t v) {
    if (b.size() < std::size_t(at) + 4)
        b.resize(std::size_t(at) + 4);
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

bool fitsField(const std::string& text, std::size_t width) {
    return text.size() < width && text.find('\0') == std::string::npos;
}

namespace {

// Copies text into a field that is already zero; callers have checked that it fits.
void putText(Bytes& b, std::uint32_t at, const std::string& text, std::size_t width) {
    std::size_t n = text.size() < width ? text.size() : width - 1;
    std::memcpy(b.data() + at, text.data(), n);
}

// Grows out by a zero-filled record of size bytes and returns its position.
std::uint32_t reserve(Bytes& out, std::uint32_t size) {
    std::uint32_t at = std::uint32_t(out.size());
    out.resize(out.size() + size, 0);
    return at;
}

} // namespace

void appendArcHeader(Bytes& out, const ArchiveSpec& recipe, const HeaderFields& fields,
                     std::int16_t version) {
    const std::uint32_t at = reserve(out, ARC_HEADER_SIZE);
    static const std::uint8_t magic[4] = {0x77, 0x04, 0x02, 0xBE};
    std::memcpy(out.data() + at, magic, 4);
    put16(out, at + 4, std::uint16_t(version));
    putText(out, at + 6, recipe.targetPath, TARGET_PATH_FIELD);
    putText(out, at + 262, recipe.infoText1, INFO_TEXT_FIELD);
    putText(out, at + 326, recipe.infoText2, INFO_TEXT_FIELD);
    putText(out, at + 390, recipe.infoText3, INFO_TEXT3_FIELD);
    put16(out, at + 518, std::uint16_t(recipe.infoWord1));
    put16(out, at + 520, std::uint16_t(recipe.infoWord2));
    put16(out, at + 522, std::uint16_t(fields.packageCount));
    put16(out, at + 524, std::uint16_t(fields.scriptSize));
    put16(out, at + 526, std::uint16_t(fields.compScriptSize));
    put32(out, at + 528, std::uint32_t(fields.extDataSize));
}

void appendExtHeader(Bytes& out, std::uint32_t archiveOffset) {
    const std::uint32_t at = reserve(out, EXT_HEADER_SIZE);
    put32(out, at + 0, EXT_HEADER_SIZE);
    put32(out, at + 4, archiveOffset);
}

void storePackHeader(Bytes& out, std::uint32_t at, const PackFields& fields,
                     const std::string& name) {
    std::memset(out.data() + at, 0, PACK_HEADER_SIZE);
    put16(out, at + 0, std::uint16_t(fields.index));
    put16(out, at + 2, std::uint16_t(fields.fileCount));
    put32(out, at + 4, fields.firstFileHeader);
    put32(out, at + 8, fields.origSize);
    put32(out, at + 12, fields.compSize);
    putText(out, at + 16, name, PACK_NAME_FIELD);
}

void appendPackHeader(Bytes& out, const PackFields& fields, const std::string& name) {
    storePackHeader(out, reserve(out, PACK_HEADER_SIZE), fields, name);
}

void appendFileHeader(Bytes& out, const FileFields& fields, const std::string& name) {
    const std::uint32_t at = reserve(out, FILE_HEADER_SIZE);
    put16(out, at + 0, FILE_MAGIC);
    // spare (2) stays 0.
    put16(out, at + 4, std::uint16_t(fields.method));
    put16(out, at + 6, std::uint16_t(fields.package));
    put32(out, at + 8, fields.origSize);
    put32(out, at + 12, fields.compSize);
    put32(out, at + 16, fields.crc);
    putText(out, at + 20, name, FILE_NAME_FIELD);
    put32(out, at + 276, std::uint32_t(fields.fileTime));
    put32(out, at + 280, std::uint32_t(fields.fileTime2));
    // spareByte (284) stays 0.
}

} // namespace arcbuild
