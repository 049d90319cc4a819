/*
 * Lays an executable out in one growing byte vector: the DOS header first, then the linear header
 * with its name table, and last the optional cut. Writes of fields go through put, which fills
 * gaps with zeros, so a position may lie beyond what exists so far. The DOS header has to come
 * first, since writing it discards the vector's contents.
 */
#include "tools/exeimage/exeimage.h"

namespace exeimage {

namespace {

// Grows out but never shrinks it: with 64 bytes present, 2 bytes put at 128 give 130, and 64 to
// 127 are zero.
void put(std::vector<unsigned char>& out, std::size_t pos, const void* data, std::size_t n) {
    if (out.size() < pos + n)
        out.resize(pos + n, 0);
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i)
        out[pos + i] = p[i];
}

// Low byte first whatever the host's byte order: 64 becomes 40 00 in hex.
void putLe16(std::vector<unsigned char>& out, std::size_t pos, std::uint16_t v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    put(out, pos, b, 2);
}

void putLe32(std::vector<unsigned char>& out, std::size_t pos, std::uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 24)};
    put(out, pos, b, 4);
}

void writeDosHeader(const ExeSpec& recipe, std::vector<unsigned char>& out) {
    out.assign(EXE_DOS_HEADER_SIZE, 0);
    put(out, 0, recipe.dosSignature.data(), recipe.dosSignature.size());
    putLe16(out, 24, recipe.relocOffset);  // relocation-table offset
    putLe32(out, 60, recipe.newHeaderPos); // new-header position
}

// The linear header and, unless the recipe places it elsewhere, the name table behind it.
void writeLinear(const ExeSpec& recipe, ExeImage& image) {
    std::vector<unsigned char>& out = image.bytes;
    // By default the header starts at 128 and ends at 324; 324 is then stored at byte 264 (128 +
    // 136) as the table's position.
    image.linearPos = recipe.dosStub ? recipe.newHeaderPos : 0;
    const std::size_t at = image.linearPos;
    if (out.size() < at + EXE_LINEAR_HEADER_SIZE)
        out.resize(at + EXE_LINEAR_HEADER_SIZE, 0);
    put(out, at, recipe.linearSignature.data(), recipe.linearSignature.size());
    out[at + 10] = recipe.osType; // low byte of the OS type word
    image.nameTablePos = recipe.nameTablePos
                             ? *recipe.nameTablePos
                             : static_cast<std::uint32_t>(at + EXE_LINEAR_HEADER_SIZE);
    putLe32(out, at + 136, image.nameTablePos);
    // A position given by the recipe is only stored; no table is written, and the description goes
    // unused.
    if (recipe.nameTablePos)
        return;
    // lengthByte may contradict the description, which is still written whole. Without it the size
    // is cut to 8 bits, so 256 characters would give 0.
    const unsigned char length = recipe.lengthByte
                                     ? *recipe.lengthByte
                                     : static_cast<unsigned char>(recipe.description.size());
    put(out, image.nameTablePos, &length, 1);
    put(out, image.nameTablePos + 1, recipe.description.data(), recipe.description.size());
    // Appending works because the table is the last thing in the vector.
    out.push_back(0); // end of the name table
}

} // namespace

ExeImage buildExe(const ExeSpec& recipe) {
    ExeImage image;
    if (recipe.dosStub)
        writeDosHeader(recipe, image.bytes);
    // Without a DOS stub the linear header is written even if its signature is empty. With a stub
    // and no signature, both positions in the image stay 0.
    if (!recipe.linearSignature.empty() || !recipe.dosStub)
        writeLinear(recipe, image);
    // Only shortens; the recorded positions stay and may then lie past the end.
    if (recipe.cutAt && *recipe.cutAt < image.bytes.size())
        image.bytes.resize(*recipe.cutAt);
    return image;
}

std::string tamselDescription(const std::string& version, const std::string& text) {
    return "@#Tamsel:" + version + "#@" + text;
}

std::vector<unsigned char> makeInstallerExe(const std::string& version, const std::string& text) {
    ExeSpec recipe;
    recipe.description = tamselDescription(version, text);
    return buildExe(recipe).bytes;
}

} // namespace exeimage
