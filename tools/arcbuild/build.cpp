// Lays an archive out region by region: leading header, extended header, script, extended
// data, package headers, the file runs, then the zero fill and the trailing copy.
#include "tools/arcbuild/encode.h"

#include <bzlib.h>

#include <cstdint>
#include <limits>

namespace arcbuild {

namespace {

constexpr std::uint64_t MAX_FILE_LENGTH = std::numeric_limits<std::int32_t>::max();
constexpr int SCRIPT_BLOCK_SIZE = 9;

bool fail(std::string* error, const std::string& why) {
    if (error)
        *error = why;
    return false;
}

// One bzip2 stream of in, made in one call.
bool compress(const Bytes& in, int blockSize, Bytes& out, std::string* error) {
    if (in.size() >= MAX_FILE_LENGTH)
        return fail(error, "data too large to compress");
    // The library's documented worst case: 1% larger plus 600 bytes.
    unsigned int outLen = unsigned(in.size() + in.size() / 100 + 600);
    out.assign(outLen, 0);
    char dummy = 0;
    char* src = in.empty() ? &dummy : reinterpret_cast<char*>(const_cast<std::uint8_t*>(in.data()));
    int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &outLen, src,
                                      unsigned(in.size()), blockSize, 0, 0);
    if (rc != BZ_OK)
        return fail(error, "bzip2 compression failed with code " + std::to_string(rc));
    out.resize(outLen);
    return true;
}

bool checkTexts(const ArchiveSpec& recipe, std::string* error) {
    if (!fitsField(recipe.targetPath, TARGET_PATH_FIELD))
        return fail(error, "target path longer than 255 characters or holds a zero byte");
    if (!fitsField(recipe.infoText1, INFO_TEXT_FIELD) ||
        !fitsField(recipe.infoText2, INFO_TEXT_FIELD))
        return fail(error, "info text 1 or 2 longer than 63 characters or holds a zero byte");
    if (!fitsField(recipe.infoText3, INFO_TEXT3_FIELD))
        return fail(error, "info text 3 longer than 127 characters or holds a zero byte");
    if (recipe.packages.size() > std::size_t(std::numeric_limits<std::int16_t>::max()))
        return fail(error, "more than 32767 packages");
    return true;
}

bool checkPackage(const PackageSpec& pack, std::string* error) {
    const std::string which = "package " + std::to_string(pack.index);
    if (!fitsField(pack.name, PACK_NAME_FIELD))
        return fail(error, which + ": name longer than 31 characters or holds a zero byte");
    if (pack.files.size() > std::size_t(std::numeric_limits<std::int16_t>::max()))
        return fail(error, which + ": more than 32767 files");
    for (const FileSpec& file : pack.files) {
        if (file.name.empty() || !fitsField(file.name, FILE_NAME_FIELD))
            return fail(error, which +
                                   ": file name empty, longer than 255 characters or "
                                   "holding a zero byte: " +
                                   file.name);
        if (file.method == METHOD_BZIP2 && (file.bzipBlockSize < 1 || file.bzipBlockSize > 9))
            return fail(error, which + ": bzip2 block size not 1..9 for " + file.name);
    }
    return true;
}

// The script region: the compressed script, or nothing when there is no script.
bool scriptRegion(const std::string& script, Bytes& comp, HeaderFields& fields,
                  std::string* error) {
    comp.clear();
    if (script.empty())
        return true;
    const std::size_t maxSize = std::size_t(std::numeric_limits<std::int16_t>::max());
    if (script.size() > maxSize)
        return fail(error, "install script longer than 32767 bytes");
    if (!compress(Bytes(script.begin(), script.end()), SCRIPT_BLOCK_SIZE, comp, error))
        return false;
    if (comp.size() > maxSize)
        return fail(error, "compressed install script longer than 32767 bytes");
    fields.scriptSize = std::int16_t(script.size());
    fields.compScriptSize = std::int16_t(comp.size());
    return true;
}

// Data bytes of one file as they are written: the bytes as they stand for any method but
// bzip2 (a fixture may ask for an unknown method), one bzip2 stream for bzip2.
bool fileData(const FileSpec& file, Bytes& out, std::string* error) {
    if (file.method != METHOD_BZIP2) {
        out = file.data;
        return true;
    }
    return compress(file.data, file.bzipBlockSize, out, error);
}

// Writes one package's run of file headers with their data and fills in its package header.
bool appendRun(Bytes& out, const ArchiveSpec& recipe, const PackageSpec& pack,
               std::uint32_t packHeaderAt, PackageLayout& where, std::uint64_t& bytesDone,
               std::string* error) {
    PackFields fields;
    fields.index = pack.index;
    fields.fileCount = std::int16_t(pack.files.size());
    fields.firstFileHeader = std::uint32_t(out.size());
    std::uint64_t origSum = 0, compSum = 0;
    where.header = packHeaderAt;
    Bytes data;
    for (const FileSpec& file : pack.files) {
        if (!fileData(file, data, error))
            return false;
        if (file.data.size() >= MAX_FILE_LENGTH ||
            MAX_FILE_LENGTH - out.size() < FILE_HEADER_SIZE + std::uint64_t(data.size()))
            return fail(error, "archive would be larger than 2 GiB");
        FileFields f;
        f.method = file.method;
        f.package = pack.index;
        f.origSize = std::uint32_t(file.data.size());
        f.compSize = std::uint32_t(data.size());
        f.crc = checksum(file.data);
        f.fileTime = file.fileTime;
        f.fileTime2 = file.fileTime2;
        FileLayout fl;
        fl.header = std::uint32_t(out.size());
        appendFileHeader(out, f, file.name);
        fl.data = std::uint32_t(out.size());
        fl.compSize = f.compSize;
        out.insert(out.end(), data.begin(), data.end());
        where.files.push_back(fl);
        origSum += file.data.size();
        compSum += data.size();
        bytesDone += file.data.size();
        if (recipe.progress)
            recipe.progress(pack, file, bytesDone, recipe.progressUser);
    }
    // The sums are informational; they saturate rather than wrap.
    fields.origSize = std::uint32_t(origSum < MAX_FILE_LENGTH ? origSum : MAX_FILE_LENGTH);
    fields.compSize = std::uint32_t(compSum);
    storePackHeader(out, packHeaderAt, fields, pack.name);
    return true;
}

} // namespace

bool build(const ArchiveSpec& recipe, const Bytes& prefix, Bytes& out, Layout* layout,
           std::string* error) {
    if (!checkTexts(recipe, error))
        return false;
    for (const PackageSpec& pack : recipe.packages)
        if (!checkPackage(pack, error))
            return false;
    if (prefix.size() >= MAX_FILE_LENGTH ||
        recipe.extendedData.size() >= MAX_FILE_LENGTH - prefix.size())
        return fail(error, "archive would be larger than 2 GiB");

    HeaderFields fields;
    fields.packageCount = std::int16_t(recipe.packages.size());
    fields.extDataSize = std::int32_t(recipe.extendedData.size());
    Bytes compScript;
    if (!scriptRegion(recipe.script, compScript, fields, error))
        return false;

    // Appended archives always carry the extended header; their leading copy says 3 so that
    // only the trailing copy (version 4) leads a reader to the script behind the extended
    // header. A plain file starts with version 4 so that a reader taking the leading copy at
    // position 0 finds the script at 572 too.
    const bool appended = !prefix.empty();
    const bool hasExt = appended || recipe.extHeader;
    const std::int16_t leadingVersion = (appended || !hasExt) ? 3 : 4;
    const std::uint32_t archiveOffset = std::uint32_t(prefix.size());

    Layout where;
    Bytes b(prefix);
    where.archiveOffset = archiveOffset;
    appendArcHeader(b, recipe, fields, leadingVersion);
    if (hasExt) {
        where.extHeader = std::uint32_t(b.size());
        appendExtHeader(b, archiveOffset);
    }
    where.script = std::uint32_t(b.size());
    where.compScriptSize = std::uint32_t(compScript.size());
    b.insert(b.end(), compScript.begin(), compScript.end());
    where.extendedData = std::uint32_t(b.size());
    b.insert(b.end(), recipe.extendedData.begin(), recipe.extendedData.end());

    const std::uint32_t packHeaders = std::uint32_t(b.size());
    for (const PackageSpec& pack : recipe.packages)
        appendPackHeader(b, PackFields(), pack.name);
    std::uint64_t bytesDone = 0;
    for (std::size_t i = 0; i < recipe.packages.size(); ++i) {
        where.packages.emplace_back();
        if (!appendRun(b, recipe, recipe.packages[i],
                       packHeaders + std::uint32_t(i) * PACK_HEADER_SIZE, where.packages.back(),
                       bytesDone, error))
            return false;
    }

    // A trailing copy needs the extended header to lead a reader to the script.
    if (recipe.trailingCopy && hasExt) {
        const std::uint64_t fill = (TRAILER_ALIGN - b.size() % TRAILER_ALIGN) % TRAILER_ALIGN;
        if (MAX_FILE_LENGTH - b.size() < fill + ARC_HEADER_SIZE + EXT_HEADER_SIZE)
            return fail(error, "archive would be larger than 2 GiB");
        b.resize(b.size() + fill, 0);
        where.trailingHeader = std::uint32_t(b.size());
        appendArcHeader(b, recipe, fields, 4);
        appendExtHeader(b, archiveOffset);
    }
    where.length = std::uint32_t(b.size());

    out.swap(b);
    if (layout)
        *layout = where;
    return true;
}

} // namespace arcbuild
