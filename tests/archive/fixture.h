// Archive fixtures for the opening tests: recipes built with the archive builder, written into
// the test's sandbox, and an opened reader that closes itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "archive/tsarchive.h"
#include "tests/support/sandbox.h"
#include "tools/arcbuild/arcbuild.h"

namespace fixture {

struct Built {
    arcbuild::Bytes bytes;
    arcbuild::Layout layout;
};

// Builds recipe behind prefix; fails the test when the builder refuses.
Built build(const arcbuild::ArchiveSpec& recipe, const arcbuild::Bytes& prefix = {});

// A small sound archive: a script, extended data, package 30000 with two files (one stored,
// one compressed, one in a directory) and package 7 with one file.
arcbuild::ArchiveSpec sampleRecipe();

// No script, no extended data, no packages, no trailing copy: the 532-byte header alone when
// extHeader is false.
arcbuild::ArchiveSpec bareRecipe(bool extHeader = false);

// n bytes that hold no archive magic.
arcbuild::Bytes filler(std::size_t n, std::uint8_t seed = 1);

std::string writeTo(const testsupport::Sandbox& box, const std::string& name,
                    const arcbuild::Bytes& bytes);

// An archive reader that closes its file at the end of the test.
struct Reader {
    TSArchive archive;
    std::int32_t status = -1;
    explicit Reader(const std::string& path) { status = archive.open(path.c_str()); }
    ~Reader() { archive.close(); }
};

} // namespace fixture
