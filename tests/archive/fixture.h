// Archive fixtures for the opening tests: recipes built with the archive builder, written into
// the test's sandbox, and an opened reader that closes itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "archive/tsarchive.h"
#include "tests/support/archives.h"
#include "tests/support/sandbox.h"
#include "tools/arcbuild/arcbuild.h"

namespace fixture {

using Built = testsupport::BuiltArchive;

// Builds recipe behind prefix; fails the test when the builder refuses.
inline Built build(const arcbuild::ArchiveSpec& recipe, const arcbuild::Bytes& prefix = {}) {
    return testsupport::buildArchive(recipe, prefix);
}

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
using Reader = testsupport::OpenedArchive;

} // namespace fixture
