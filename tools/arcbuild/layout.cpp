// The record encoders and the patching helpers.
#include "tools/arcbuild/encode.h"

#include <cstring>

namespace arcbuild {

// Writes v low byte first at offset at, growing the buffer with zeros when it ends too early and
// never shrinking it. Writing 0x1234 at 4 into a 3-byte buffer makes it 6 bytes long: byte 3 is 0,
// byte 4 is 0x34 and byte 5 is 0x12.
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

// The comparison is strict to leave room for the terminator: a field of 8 bytes takes at most 7
// characters. An inner zero byte is refused because a reader would end the text there.
bool fitsField(const std::string& text, std::size_t width) {
    return text.size() < width && text.find('\0') == std::string::npos;
}

namespace {

// Copies text into a zero-filled field; callers have checked that it fits.
template <std::size_t N> void putText(char (&field)[N], const std::string& text) {
    // The cut at N - 1 leaves the field's last byte at the zero it already has, so the field stays
    // terminated even for a text that is too long.
    std::memcpy(field, text.data(), text.size() < N ? text.size() : N - 1);
}

// The records are appended as raw bytes, so the tail behind a short text and the fields that no
// encoder sets must hold zeros, not leftovers of the stack.
template <typename Record> Record zeroed() {
    Record r;
    std::memset(&r, 0, sizeof r);
    return r;
}

} // namespace

void appendArcHeader(Bytes& out, const ArchiveSpec& recipe, const HeaderFields& fields,
                     std::int16_t version) {
    TSArcHeader h = zeroed<TSArcHeader>();
    std::memcpy(h.magic, TSARC_MAGIC, sizeof h.magic);
    h.version = version;
    putText(h.targetPath, recipe.targetPath);
    putText(h.infoText1, recipe.infoText1);
    putText(h.infoText2, recipe.infoText2);
    putText(h.infoText3, recipe.infoText3);
    h.infoWord1 = recipe.infoWord1;
    h.infoWord2 = recipe.infoWord2;
    h.packageCount = fields.packageCount;
    h.scriptSize = fields.scriptSize;
    h.compScriptSize = fields.compScriptSize;
    h.extDataSize = fields.extDataSize;
    appendRecord(out, h);
}

void appendExtHeader(Bytes& out, std::uint32_t archiveOffset) {
    TSArcExtHeader e = zeroed<TSArcExtHeader>();
    e.size = std::int32_t(TSARC_EXT_HEADER_SIZE);
    e.archiveOffset = std::int32_t(archiveOffset);
    appendRecord(out, e);
}

TSPackHeader packHeader(const PackFields& fields, const std::string& name) {
    TSPackHeader p = zeroed<TSPackHeader>();
    p.index = fields.index;
    p.fileCount = fields.fileCount;
    // The record's field is signed; the cast carries the unsigned value's 32 bits over.
    p.firstFileHeader = std::int32_t(fields.firstFileHeader);
    p.origSize = std::int32_t(fields.origSize);
    p.compSize = std::int32_t(fields.compSize);
    putText(p.name, name);
    return p;
}

TSFileHeader fileHeader(const FileFields& fields, const std::string& name) {
    TSFileHeader f = zeroed<TSFileHeader>(); // spare and spareByte stay 0
    f.magic = TSFILE_MAGIC;
    f.method = fields.method;
    f.package = fields.package;
    f.origSize = std::int32_t(fields.origSize);
    f.compSize = std::int32_t(fields.compSize);
    f.crc = fields.crc;
    putText(f.name, name);
    f.fileTime = fields.fileTime;
    f.fileTime2 = fields.fileTime2;
    return f;
}

} // namespace arcbuild
