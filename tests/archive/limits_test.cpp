// Hostile sizes: open refuses what the file cannot hold, and what a sparse file claims beyond
// the absolute limits, before it allocates for it. Each archive is a built one with a few
// fields patched, its file stretched by a hole to the length it claims; the heap requests of
// the reader are tallied through the allocation wrapper.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>

#include "tests/archive/allocfail.h"
#include "tests/archive/fixture.h"

namespace {

using arcbuild::Bytes;
using fixture::Built;

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::int16_t MAX_COUNT = 0x7FFF;

// A plain version-3 header alone, with extDataSize set.
Bytes extData(std::int32_t size) {
    Built b = fixture::build(fixture::bareRecipe());
    arcbuild::put32(b.bytes, offsetof(TSArcHeader, extDataSize), static_cast<std::uint32_t>(size));
    return b.bytes;
}

// FULL_PACKAGES packages of MAX_COUNT files and one of last files: the catalogue limit when
// last is LAST_AT_THE_LIMIT. Each package is built with one empty stored file, its file count
// patched.
constexpr int FULL_PACKAGES = 32;
constexpr std::int16_t LAST_AT_THE_LIMIT = 32;
static_assert(FULL_PACKAGES * std::int64_t(MAX_COUNT) + LAST_AT_THE_LIMIT ==
                  TSARC_MAX_CATALOGUE_ENTRIES,
              "the fixtures' premise");

Bytes catalogue(std::int16_t last) {
    arcbuild::ArchiveSpec recipe = fixture::bareRecipe();
    for (std::int16_t index = 1; index <= FULL_PACKAGES + 1; ++index) {
        arcbuild::FileSpec f;
        f.name = "f" + std::to_string(index);
        f.method = arcbuild::METHOD_STORED;
        recipe.packages.push_back({index, "p", {f}});
    }
    Built built = fixture::build(recipe);
    for (std::size_t i = 0; i < recipe.packages.size(); ++i)
        arcbuild::put16(built.bytes,
                        built.layout.packages[i].header + offsetof(TSPackHeader, fileCount),
                        static_cast<std::uint16_t>(i < FULL_PACKAGES ? MAX_COUNT : last));
    return built.bytes;
}

// 32767 packages of 32767 files each: over a billion file headers.
Bytes billionHeaders() {
    Bytes bytes = fixture::build(fixture::bareRecipe()).bytes;
    testsupport::appendBillionFileHeaders(bytes);
    return bytes;
}

struct HostileCase {
    const char* name;
    std::function<Bytes()> make;
    std::uint64_t length; // of the file, the rest of it a hole
    std::int32_t status;
    std::int32_t entries;      // in the catalogue afterwards
    std::size_t mostRequested; // by the reader, in bytes, all requests together
};
void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

class ArchiveOpenLimits : public testsupport::SandboxTest,
                          public ::testing::WithParamInterface<HostileCase> {};

TEST_P(ArchiveOpenLimits, RefusesBeforeAllocating) {
    const HostileCase& c = GetParam();
    const std::string path = fixture::writeTo(sandbox, "a.tsa", c.make());
    std::filesystem::resize_file(path, c.length);
    allocfail::resetTally();
    fixture::Reader r(path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.archive.files.count(), c.entries);
    EXPECT_LE(allocfail::totalRequested(), c.mostRequested);
    if (c.status != 0) {
        EXPECT_EQ(r.archive.extendedData, nullptr);
    }
}

// Refusals ask for no more than the scan block (64 KiB) and what the package table holds.
INSTANTIATE_TEST_SUITE_P(
    Sparse, ArchiveOpenLimits,
    ::testing::Values(
        HostileCase{"ExtDataOf2GB", [] { return extData(INT32_MAX); }, 3 * 1024 * MiB,
                    TSARC_OUT_OF_MEMORY, 0, 128 * 1024},
        HostileCase{"ExtDataAboveTheLimit", [] { return extData(TSARC_MAX_EXT_DATA_SIZE + 1); },
                    2 * TSARC_MAX_EXT_DATA_SIZE, TSARC_OUT_OF_MEMORY, 0, 128 * 1024},
        HostileCase{"ExtDataAtTheLimit", [] { return extData(TSARC_MAX_EXT_DATA_SIZE); },
                    2 * TSARC_MAX_EXT_DATA_SIZE, TSARC_OK, 0, TSARC_MAX_EXT_DATA_SIZE + 128 * 1024},
        HostileCase{"CatalogueAboveTheLimit", [] { return catalogue(LAST_AT_THE_LIMIT + 1); },
                    1024 * MiB, TSARC_OUT_OF_MEMORY, 0, 128 * 1024},
        HostileCase{"CatalogueAtTheLimit", [] { return catalogue(LAST_AT_THE_LIMIT); }, 1024 * MiB,
                    TSARC_OK, TSARC_MAX_CATALOGUE_ENTRIES, 256 * MiB},
        HostileCase{"BillionFileHeaders", billionHeaders, 2048 * MiB, TSARC_READ_FAILED, 0,
                    8 * MiB}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

} // namespace
