// Archive fixtures shared by the test folders: archives made with the archive builder, with
// the layout of where everything landed, and a reader that closes itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/tsarchive.h"
#include "tests/support/bytes.h"
#include "tools/arcbuild/arcbuild.h"

namespace testsupport {

struct BuiltArchive {
    arcbuild::Bytes bytes;
    arcbuild::Layout layout;
    // Header and data positions of file i of package 0.
    std::uint32_t header(std::size_t i) const { return layout.packages[0].files[i].header; }
    std::uint32_t data(std::size_t i) const { return layout.packages[0].files[i].data; }
};

// Builds recipe behind prefix; fails the test when the builder refuses.
BuiltArchive buildArchive(const arcbuild::ArchiveSpec& recipe, const arcbuild::Bytes& prefix = {});

// A file of the given data, method and time stamp (seconds since 1970).
arcbuild::FileSpec archiveFile(const std::string& name, const arcbuild::Bytes& data,
                               std::int16_t method, std::int32_t time = 0);
arcbuild::FileSpec storedFile(const std::string& name, const arcbuild::Bytes& data,
                              std::int32_t time = 0);
arcbuild::FileSpec bzip2File(const std::string& name, const arcbuild::Bytes& data,
                             std::int32_t time = 0);

// One package (index 30000 unless given) holding files.
arcbuild::ArchiveSpec onePackage(const std::vector<arcbuild::FileSpec>& files,
                                 std::int16_t index = TSARC_INSTALLER_PACKAGE);

// Sets the package count of the archive that bytes begins with to 32767 and appends as many
// package headers of 32767 files each, indexes 0 to 32766, every one pointing at the file's
// first byte: over a billion file headers claimed.
void appendBillionFileHeaders(arcbuild::Bytes& bytes);

// The reader over an archive file, closed at the end.
struct OpenedArchive {
    TSArchive archive;
    std::int32_t status;
    explicit OpenedArchive(const std::string& path) : status(archive.open(path.c_str())) {}
    ~OpenedArchive() { archive.close(); }
    OpenedArchive(const OpenedArchive&) = delete;
    OpenedArchive& operator=(const OpenedArchive&) = delete;
};

} // namespace testsupport
