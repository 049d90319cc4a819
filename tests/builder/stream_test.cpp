// The builder as the package author's tool drives it: files named as sources, read and
// compressed in chunks, stored when bzip2 does not shrink them, refused before anything is
// written when the archive could outgrow the format; the archives read back through the
// archive reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "archive/tsarchive.h"
#include "tests/support/bytes.h"
#include "tests/support/sandbox.h"
#include "tools/arcbuild/arcbuild.h"

namespace {

namespace fs = std::filesystem;
using arcbuild::Bytes;

using testsupport::noise;

// Lines of text with numbers in them: bzip2 shrinks it, but has every block to work on.
Bytes text(std::size_t n) {
    std::string s;
    for (std::uint32_t i = 0; s.size() < n; ++i)
        s += "line " + std::to_string(i * 7919u % 100003u) + " of the sample text\r\n";
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

std::uint16_t le16(const Bytes& b, std::size_t at) {
    return std::uint16_t(b[at] | b[at + 1] << 8);
}

class StreamingBuilder : public testsupport::SandboxTest {
  protected:
    // Writes data as a source file below sandbox/in and gives the FileSpec naming it.
    arcbuild::FileSpec source(const std::string& name, const Bytes& data,
                              std::int32_t time = 1500000000) {
        const fs::path p = sandbox.write("in/" + name, std::vector<unsigned char>(data));
        arcbuild::FileSpec f;
        f.name = name;
        f.source = p.string();
        f.storeUnlessSmaller = true;
        f.fileTime = time;
        return f;
    }

    static arcbuild::ArchiveSpec onePackage(std::vector<arcbuild::FileSpec> files) {
        arcbuild::ArchiveSpec recipe;
        recipe.packages.resize(1);
        recipe.packages[0].index = TSARC_INSTALLER_PACKAGE;
        recipe.packages[0].name = "test";
        recipe.packages[0].files = std::move(files);
        return recipe;
    }

    std::string archive() const { return (sandbox / "a.tsa").string(); }

    // Streams the archive into the file a.tsa.
    bool buildArchive(const arcbuild::ArchiveSpec& recipe, const Bytes& prefix,
                      arcbuild::Layout* layout, std::string* error) {
        const int fd = open(archive().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        const bool ok = arcbuild::buildTo(fd, recipe, prefix, layout, error);
        close(fd);
        return ok;
    }

    // Extracts package 30000 of the archive into sandbox/out with the archive reader.
    std::int32_t extract() {
        fs::create_directories(sandbox / "out");
        const fs::path saved = fs::current_path();
        fs::current_path(sandbox / "out");
        TSArchive a;
        std::int32_t status = a.open(archive().c_str());
        if (status == 0)
            status = a.unpack(TSARC_INSTALLER_PACKAGE);
        a.close();
        fs::current_path(saved);
        return status;
    }

    Bytes readOut(const std::string& name) const {
        Bytes b;
        EXPECT_TRUE(arcbuild::readFile((sandbox / "out" / name).string(), b)) << name;
        return b;
    }
};

struct MethodCase {
    const char* name;
    Bytes data;
    bool fallback;
    std::int16_t method; // as written
};

void PrintTo(const MethodCase& c, std::ostream* os) {
    *os << c.name;
}

class StoredFallback : public StreamingBuilder, public ::testing::WithParamInterface<MethodCase> {};

// What bzip2 does not shrink is stored, byte for byte; the rest is compressed; without the
// fallback bzip2 is written whatever it gives. Each reads back exactly.
TEST_P(StoredFallback, WritesTheSmallerForm) {
    const MethodCase& c = GetParam();
    arcbuild::FileSpec f = source("file.bin", c.data);
    f.storeUnlessSmaller = c.fallback;
    arcbuild::Layout layout;
    std::string error;
    ASSERT_TRUE(buildArchive(onePackage({f}), {}, &layout, &error)) << error;

    Bytes b;
    ASSERT_TRUE(arcbuild::readFile(archive(), b));
    const arcbuild::FileLayout& fl = layout.packages[0].files[0];
    EXPECT_EQ(std::int16_t(le16(b, fl.header + 4)), c.method);
    if (c.method == arcbuild::METHOD_STORED) {
        EXPECT_EQ(fl.compSize, c.data.size());
        EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), b.begin() + fl.data));
    } else if (c.fallback) {
        EXPECT_LT(fl.compSize, c.data.size());
    }
    ASSERT_EQ(extract(), 0);
    EXPECT_EQ(readOut("file.bin"), c.data);
}

INSTANTIATE_TEST_SUITE_P(
    Data, StoredFallback,
    ::testing::Values(MethodCase{"RandomIsStored", noise(300000, 1), true, arcbuild::METHOD_STORED},
                      MethodCase{"TextIsCompressed", text(300000), true, arcbuild::METHOD_BZIP2},
                      MethodCase{"TinyIsStored", {'h', 'i', '\n'}, true, arcbuild::METHOD_STORED},
                      MethodCase{"ShortRandomIsStored", noise(40, 5), true,
                                 arcbuild::METHOD_STORED},
                      MethodCase{"EmptyIsStored", {}, true, arcbuild::METHOD_STORED},
                      MethodCase{"RandomWithoutFallbackStaysBzip2", noise(300000, 2), false,
                                 arcbuild::METHOD_BZIP2}),
    [](const auto& info) { return std::string(info.param.name); });

// Files much larger than one chunk, compressed in several bzip2 blocks or given up on part of
// the way and stored, between small ones: the file written in pieces equals the archive built
// in memory, and every file reads back with its time stamp.
TEST_F(StreamingBuilder, ArchiveWrittenInChunksReadsBackExactly) {
    std::vector<arcbuild::FileSpec> files;
    std::vector<Bytes> data = {text(3500000), noise(2600000, 3), {}, text(100), noise(5, 4)};
    const char* const names[] = {"big.txt", "sub\\random.bin", "empty", "sub\\deep\\small.txt",
                                 "z"};
    for (std::size_t i = 0; i < data.size(); ++i) {
        files.push_back(source("f" + std::to_string(i), data[i], 1400000000 + std::int32_t(i)));
        files.back().name = names[i];
    }
    files[0].bzipBlockSize = 1;
    arcbuild::ArchiveSpec recipe = onePackage(files);
    recipe.script = "<HEAD>\r\n</HEAD>\r\n";
    const Bytes prefix = noise(1000, 9);

    arcbuild::Layout layout;
    std::string error;
    ASSERT_TRUE(buildArchive(recipe, prefix, &layout, &error)) << error;
    Bytes onDisk, inMemory;
    ASSERT_TRUE(arcbuild::readFile(archive(), onDisk));
    ASSERT_TRUE(arcbuild::build(recipe, prefix, inMemory, nullptr, &error)) << error;
    EXPECT_EQ(onDisk.size(), layout.length);
    EXPECT_TRUE(onDisk == inMemory) << "sizes " << onDisk.size() << " and " << inMemory.size();
    EXPECT_EQ(le16(onDisk, layout.packages[0].files[1].header + 4), arcbuild::METHOD_STORED);
    EXPECT_EQ(le16(onDisk, layout.packages[0].files[0].header + 4), arcbuild::METHOD_BZIP2);

    ASSERT_EQ(extract(), 0);
    const std::string paths[] = {"big.txt", "sub/random.bin", "empty", "sub/deep/small.txt", "z"};
    for (std::size_t i = 0; i < data.size(); ++i) {
        EXPECT_EQ(readOut(paths[i]), data[i]) << paths[i];
        struct stat st;
        ASSERT_EQ(stat((sandbox / "out" / paths[i]).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1400000000 + std::int32_t(i)) << paths[i];
    }
}

// What the progress hook is told, one entry per call.
struct Seen {
    std::vector<std::string> names;
    std::vector<std::uint64_t> done;
    std::function<void()> also;
};

void record(const arcbuild::PackageSpec&, const arcbuild::FileSpec& file, std::uint64_t done,
            void* user) {
    Seen& seen = *static_cast<Seen*>(user);
    seen.names.push_back(file.name);
    seen.done.push_back(done);
    if (seen.also)
        seen.also();
}

TEST_F(StreamingBuilder, ReportsEachFileWithTheBytesDone) {
    arcbuild::ArchiveSpec recipe =
        onePackage({source("a", text(1000)), source("b", {}), source("c", noise(500, 1))});
    Seen seen;
    recipe.progress = record;
    recipe.progressUser = &seen;
    std::string error;
    ASSERT_TRUE(buildArchive(recipe, {}, nullptr, &error)) << error;
    EXPECT_EQ(seen.names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(seen.done, (std::vector<std::uint64_t>{1000, 1000, 1500}));
    EXPECT_EQ(arcbuild::dataSize(recipe.packages[0].files[2]), 500u);
}

// A source that shrinks after the sizes were taken is not written with a wrong size.
TEST_F(StreamingBuilder, RefusesASourceThatChangesSize) {
    arcbuild::ArchiveSpec recipe = onePackage({source("a", text(100)), source("b", text(5000))});
    const std::string second = recipe.packages[0].files[1].source;
    Seen seen;
    seen.also = [&] { ASSERT_EQ(truncate(second.c_str(), 10), 0); };
    recipe.progress = record;
    recipe.progressUser = &seen;
    std::string error;
    EXPECT_FALSE(buildArchive(recipe, {}, nullptr, &error));
    EXPECT_NE(error.find(second), std::string::npos) << error;
    EXPECT_NE(error.find("changed"), std::string::npos) << error;
    EXPECT_EQ(seen.names, std::vector<std::string>{"a"});
}

// A sparse source file: its size without its blocks.
std::string sparse(const testsupport::Sandbox& sandbox, const std::string& name,
                   std::uint64_t size) {
    const std::string p = (sandbox / name).string();
    const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, off_t(size)), 0);
    close(fd);
    return p;
}

struct OverLimitCase {
    const char* name;
    std::vector<std::uint64_t> sizes; // of the sources, in order
    std::string size;                 // as the message must give it
};

void PrintTo(const OverLimitCase& c, std::ostream* os) {
    *os << c.name;
}

class OverLimit : public StreamingBuilder, public ::testing::WithParamInterface<OverLimitCase> {};

// Refused from the sizes alone: nothing is read, compressed or written, and the message gives
// the limit and the size.
TEST_P(OverLimit, IsRefusedBeforeAnythingIsWritten) {
    std::vector<arcbuild::FileSpec> files;
    for (std::size_t i = 0; i < GetParam().sizes.size(); ++i) {
        arcbuild::FileSpec f;
        f.name = "f" + std::to_string(i);
        f.source = sparse(sandbox, f.name, GetParam().sizes[i]);
        f.storeUnlessSmaller = true;
        files.push_back(f);
    }
    const int fd = open(archive().c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::string error;
    arcbuild::ArchiveSpec recipe = onePackage(files);
    Seen seen;
    recipe.progress = record;
    recipe.progressUser = &seen;
    EXPECT_FALSE(arcbuild::buildTo(fd, recipe, {}, nullptr, &error));
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    close(fd);
    EXPECT_EQ(st.st_size, 0) << "written before the refusal";
    EXPECT_TRUE(seen.names.empty());
    EXPECT_NE(error.find("2147483647"), std::string::npos) << error;
    EXPECT_NE(error.find(GetParam().size), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, OverLimit,
    ::testing::Values(
        OverLimitCase{"OneFileOver2GiB", {2147483648u}, "2147483648 bytes"},
        // Each file fits; together, counted stored, they do not.
        OverLimitCase{"FilesTogether", {1u << 30, 1u << 30}, "total 2147483648 bytes"},
        OverLimitCase{"SmallFileBehindLargeOne", {2147483000u, 1000}, "total 2147484000 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
