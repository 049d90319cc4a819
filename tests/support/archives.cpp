/*
 * Provides file and package recipes, which buildArchive turns into bytes plus a layout of where
 * things landed. The last helper instead patches finished bytes directly, using the field offsets
 * of the record structs.
 */
#include "tests/support/archives.h"

#include <cstddef>

#include "archive/records.h"

#include <gtest/gtest.h>

namespace testsupport {

BuiltArchive buildArchive(const arcbuild::ArchiveSpec& recipe, const arcbuild::Bytes& prefix) {
    BuiltArchive b;
    std::string error;
    // A refusal is a non-fatal failure, so b is still returned and the test runs on.
    EXPECT_TRUE(arcbuild::build(recipe, prefix, b.bytes, &b.layout, &error)) << error;
    return b;
}

arcbuild::FileSpec archiveFile(const std::string& name, const arcbuild::Bytes& data,
                               std::int16_t method, std::int32_t time) {
    arcbuild::FileSpec f;
    f.name = name;
    f.data = data;
    f.method = method;
    f.fileTime = time;
    return f;
}

arcbuild::FileSpec storedFile(const std::string& name, const arcbuild::Bytes& data,
                              std::int32_t time) {
    return archiveFile(name, data, arcbuild::METHOD_STORED, time);
}

arcbuild::FileSpec bzip2File(const std::string& name, const arcbuild::Bytes& data,
                             std::int32_t time) {
    return archiveFile(name, data, arcbuild::METHOD_BZIP2, time);
}

arcbuild::ArchiveSpec onePackage(const std::vector<arcbuild::FileSpec>& files, std::int16_t index) {
    arcbuild::ArchiveSpec recipe;
    recipe.packages.resize(1);
    recipe.packages[0].index = index;
    recipe.packages[0].name = "test";
    recipe.packages[0].files = files;
    return recipe;
}

void appendBillionFileHeaders(arcbuild::Bytes& bytes) {
    constexpr std::int16_t MAX_COUNT = 0x7FFF;
    // Overwrites the count in place, so bytes must already hold an archive header at offset 0,
    // with no prefix.
    arcbuild::put16(bytes, offsetof(TSArcHeader, packageCount), MAX_COUNT);
    // The bound is the largest int16 value, so i stops there; with <= the loop would not end.
    for (std::int16_t i = 0; i < MAX_COUNT; ++i) {
        arcbuild::Bytes pack(TSPACK_HEADER_SIZE, 0);
        arcbuild::put16(pack, offsetof(TSPackHeader, index), static_cast<std::uint16_t>(i));
        // Claims 32767 * 32767 = 1,073,676,289 files in total, though no file header is appended.
        arcbuild::put16(pack, offsetof(TSPackHeader, fileCount), MAX_COUNT);
        bytes.insert(bytes.end(), pack.begin(), pack.end());
    }
}

} // namespace testsupport
