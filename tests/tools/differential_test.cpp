// arcinspect -t against the reader's unpack, on every damaged form of one small archive: for
// each one-byte corruption and each truncation, the verdict that -t gives each file of the
// package must be what unpack does with that file (written whole, or not). The archive holds a
// stored file, a bzip2 file, a file of an unknown method and a stored file behind it, so that
// every way a package can stop is met. The cases are split into shards that run side by side.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "archive/tsarchive.h"
#include "tests/support/sandbox.h"
#include "tests/tools/bytes.h"
#include "tests/tools/tool_run.h"

namespace fs = std::filesystem;

namespace {

using arcbuild::Bytes;

constexpr int SHARDS = 16;

arcbuild::FileSpec file(const std::string& name, const Bytes& data, std::int16_t method) {
    arcbuild::FileSpec f;
    f.name = name;
    f.data = data;
    f.method = method;
    return f;
}

// The archive: one package, plain, without the trailing copy, so that every byte counts.
Bytes sample() {
    arcbuild::ArchiveSpec recipe;
    recipe.extHeader = false;
    recipe.trailingCopy = false;
    const std::string text = testsupport::sampleLines(170);
    recipe.packages.push_back(
        {30000,
         "test",
         {file("a.txt", arctest::bytesOf("stored bytes"), arcbuild::METHOD_STORED),
          file("d\\b.txt", arctest::bytesOf(text), arcbuild::METHOD_BZIP2),
          file("c.bin", arctest::bytesOf("of a method nobody knows"), 2),
          file("e.txt", arctest::bytesOf("behind it"), arcbuild::METHOD_STORED)}});
    Bytes out;
    EXPECT_TRUE(arcbuild::build(recipe, {}, out, nullptr, nullptr));
    return out;
}

// What unpack did with each file of the package, in order: 1 written whole, 0 not.
struct Watch {
    std::vector<int> files;
    static std::int32_t callback(std::int16_t mode, std::int16_t value, TSFileHeader*, void* user) {
        Watch& w = *static_cast<Watch*>(user);
        if (mode == TSCB_NEXT_FILE)
            w.files.push_back(1);
        if (mode == TSCB_FILE_ERROR && value == 3)
            w.files.back() = 0;
        return mode == TSCB_NEXT_FILE ? TSACT_EXTRACT : TSACT_SKIP;
    }
};

// "open failed", or one digit per file of the first package: what unpack does.
std::string unpackVerdicts(const fs::path& archive, const fs::path& out) {
    TSArchive a;
    if (a.open(archive.c_str()) != TSARC_OK) {
        a.close();
        return "open failed";
    }
    if (a.packHeaders.count() == 0) {
        a.close();
        return "";
    }
    const TSPackHeader& pack = *static_cast<TSPackHeaderLI*>(*a.packHeaders.begin())->data;
    fs::create_directories(out);
    const fs::path saved = fs::current_path();
    fs::current_path(out);
    Watch w;
    a.setCallback(Watch::callback, &w);
    const std::int32_t status = a.unpack(pack.index);
    fs::current_path(saved);
    a.close();
    if (status == TSARC_UNKNOWN_METHOD)
        w.files.back() = 0;
    w.files.resize(static_cast<std::size_t>(pack.fileCount.get()), 0); // not reached
    std::string digits;
    for (int f : w.files)
        digits += char('0' + f);
    return digits;
}

// The same from arcinspect -t's lines.
std::string testVerdicts(const tooltest::ToolRun& r) {
    // A failed open prints its reason alone, before any verdict.
    if (r.status == 1 && r.out.empty())
        return "open failed";
    std::string digits;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] != '[')
            continue;
        const std::size_t notReached = line.find(" not reached: ");
        if (notReached != std::string::npos) {
            const std::size_t noun = line.rfind(' ', notReached - 1); // " file" or " files"
            const std::size_t count = line.rfind(' ', noun - 1);
            digits += std::string(std::stoul(line.substr(count + 1, noun - count - 1)), '0');
            continue;
        }
        const bool ok = line.size() >= 4 && line.compare(line.size() - 4, 4, ": OK") == 0;
        digits += ok ? '1' : '0';
    }
    return digits;
}

class InspectorDifferential : public testsupport::SandboxTest,
                              public ::testing::WithParamInterface<int> {};

TEST_P(InspectorDifferential, TestSaysWhatUnpackDoes) {
    const Bytes original = sample();
    ASSERT_FALSE(original.empty());
    // Cases 0 .. n-1 flip every bit of byte i; n .. 2n-1 cut the file to i - n bytes.
    const std::size_t n = original.size();
    int compared = 0, opened = 0, stopped = 0;
    for (std::size_t c = static_cast<std::size_t>(GetParam()); c < 2 * n; c += SHARDS) {
        Bytes bytes = original;
        if (c < n)
            bytes[c] ^= 0xFF;
        else
            bytes.resize(c - n);
        const std::string name = "a" + std::to_string(c) + ".tsa";
        sandbox.write(name, std::vector<unsigned char>(bytes.begin(), bytes.end()));
        const std::string unpacked = unpackVerdicts(sandbox / name, sandbox / ("out" + name));
        const tooltest::ToolRun r =
            tooltest::runTool(ARCINSPECT_PATH, {"-t", name}, sandbox.path().string());
        ASSERT_EQ(testVerdicts(r), unpacked) << (c < n ? "byte " + std::to_string(c) + " flipped"
                                                       : "cut to " + std::to_string(c - n))
                                             << "\n"
                                             << r.out << r.err;
        ++compared;
        opened += unpacked != "open failed";
        // A file that the sound archive extracts (its first two) failed.
        stopped += unpacked != "open failed" && unpacked.compare(0, 2, "11") != 0;
        fs::remove_all(sandbox / ("out" + name));
        fs::remove(sandbox / name);
    }
    // The damage reached both what open refuses and what extraction fails.
    EXPECT_GT(opened, 0);
    EXPECT_GT(stopped, 0);
    EXPECT_GT(compared, 0);
}

INSTANTIATE_TEST_SUITE_P(Shards, InspectorDifferential, ::testing::Range(0, SHARDS));

// The undamaged archive itself: the unknown method stops the package at its third file.
TEST(InspectorDifferentialSample, StopsAtTheUnknownMethod) {
    testsupport::Sandbox sandbox;
    const Bytes b = sample();
    sandbox.write("a.tsa", std::vector<unsigned char>(b.begin(), b.end()));
    EXPECT_EQ(unpackVerdicts(sandbox / "a.tsa", sandbox / "out"), "1100");
    const tooltest::ToolRun r =
        tooltest::runTool(ARCINSPECT_PATH, {"-t", "a.tsa"}, sandbox.path().string());
    EXPECT_EQ(testVerdicts(r), "1100") << r.out;
    EXPECT_NE(r.out.find("[30000 test] c.bin: unknown method 2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[30000 test] 1 file not reached: "), std::string::npos) << r.out;
}

} // namespace
