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

// Puts a record's bytes at pos.
template <typename Record>
void putRecord(std::vector<unsigned char>& out, std::size_t pos, const Record& record) {
    put(out, pos, &record, sizeof record);
}

// Copies a signature into a header's signature field, cut to the field's width.
template <typename C, std::size_t N> void setSignature(C (&field)[N], const std::string& text) {
    for (std::size_t i = 0; i < N && i < text.size(); ++i)
        field[i] = static_cast<C>(text[i]);
}

void writeDosHeader(const ExeSpec& recipe, std::vector<unsigned char>& out) {
    ExeDosHeader dos{};
    setSignature(dos.signature.bytes, recipe.dosSignature);
    dos.relocOffset = recipe.relocOffset;
    dos.newHeader = recipe.newHeaderPos;
    out.clear();
    putRecord(out, 0, dos);
}

// The linear header and, unless the recipe places it elsewhere, the name table behind it.
void writeLinear(const ExeSpec& recipe, ExeImage& image) {
    std::vector<unsigned char>& out = image.bytes;
    image.linearPos = recipe.dosStub ? recipe.newHeaderPos : 0;
    const std::size_t at = image.linearPos;
    ExeLinearHeader linear{};
    setSignature(linear.signature, recipe.linearSignature);
    linear.osType = recipe.osType;
    image.nameTablePos = recipe.nameTablePos
                             ? *recipe.nameTablePos
                             : static_cast<std::uint32_t>(at + EXE_LINEAR_HEADER_SIZE);
    linear.nameTable = image.nameTablePos;
    putRecord(out, at, linear);
    if (recipe.nameTablePos)
        return;
    const unsigned char length = recipe.lengthByte
                                     ? *recipe.lengthByte
                                     : static_cast<unsigned char>(recipe.description.size());
    put(out, image.nameTablePos, &length, 1);
    put(out, image.nameTablePos + 1, recipe.description.data(), recipe.description.size());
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
