// The digest of the whole file: sealed by the builder, checked by the reader's verifier and by
// arcinspect -t, on sound files and on every kind of tampering with the digest's own bytes and
// the file's end. A file that another process appends to while it is checked does not pass.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "archive/digest.h"
#include "tests/archive/fixture.h"
#include "tests/support/child.h"
#include "tests/support/exefixture.h"
#include "tools/arcbuild/seal.h"

namespace {

using arcbuild::Bytes;

testsupport::ChildSpec command(std::vector<std::string> argv) {
    testsupport::ChildSpec child;
    child.argv = std::move(argv);
    return child;
}

constexpr std::uint32_t RESERVED = TSDIGEST_RESERVED_OFFSET;

std::string verdict(TSDigestState state) {
    switch (state) {
    case TSDigestState::NONE:
        return "no digest (built without one)";
    case TSDigestState::OK:
        return "digest OK";
    case TSDigestState::MISMATCH:
        return "digest does not match: the file was changed or damaged after it was built";
    case TSDigestState::UNREADABLE:
        return "digest cannot be checked: the file cannot be read";
    }
    return "";
}

struct Case {
    const char* name;
    bool appended; // behind a small executable, else a plain archive file
    bool sealed;
    void (*change)(Bytes& bytes, const arcbuild::Layout& layout);
    TSDigestState expected;
};

void nothing(Bytes&, const arcbuild::Layout&) {}

std::uint32_t leadingReserved(const arcbuild::Layout& l) {
    return l.extHeader + RESERVED;
}
std::uint32_t trailingReserved(const arcbuild::Layout& l) {
    return l.trailingHeader + TSARC_HEADER_SIZE + RESERVED;
}

const Case CASES[] = {
    {"SoundAppended", true, true, nothing, TSDigestState::OK},
    {"SoundPlain", false, true, nothing, TSDigestState::OK},
    {"NoDigest", true, false, nothing, TSDigestState::NONE},
    {"DataByteFlipped", true, true,
     [](Bytes& b, const arcbuild::Layout& l) { b[l.packages[1].files[0].data + 3] ^= 0x01; },
     TSDigestState::MISMATCH},
    {"WrongDigestInBothCopies", true, true,
     [](Bytes& b, const arcbuild::Layout& l) {
         b[leadingReserved(l) + 20] ^= 0x80;
         b[trailingReserved(l) + 20] ^= 0x80;
     },
     TSDigestState::MISMATCH},
    {"TagInTrailingCopyOnly", true, true,
     [](Bytes& b, const arcbuild::Layout& l) {
         std::memset(&b[leadingReserved(l)], 0, TSDIGEST_RESERVED_SIZE);
     },
     TSDigestState::MISMATCH},
    {"TagInLeadingCopyOnly", true, true,
     [](Bytes& b, const arcbuild::Layout& l) {
         std::memset(&b[trailingReserved(l)], 0, TSDIGEST_RESERVED_SIZE);
     },
     TSDigestState::MISMATCH},
    {"CopiesDiffer", true, true,
     [](Bytes& b, const arcbuild::Layout& l) { b[leadingReserved(l) + 31] ^= 0x01; },
     TSDigestState::MISMATCH},
    // Within the 511 bytes that do not move the trailing copy, the file still ends behind the
    // digest's end.
    {"OneByteAppended", true, true, [](Bytes& b, const arcbuild::Layout&) { b.push_back(7); },
     TSDigestState::MISMATCH},
    {"511BytesAppended", false, true,
     [](Bytes& b, const arcbuild::Layout&) { b.resize(b.size() + 511, 0xEE); },
     TSDigestState::MISMATCH},
    // The file's end no longer leads to the trailing copy; the reader takes the leading one.
    {"512BytesAppended", false, true,
     [](Bytes& b, const arcbuild::Layout&) { b.resize(b.size() + 512, 0xEE); },
     TSDigestState::MISMATCH},
    {"LastByteCut", false, true, [](Bytes& b, const arcbuild::Layout&) { b.pop_back(); },
     TSDigestState::MISMATCH},
};

class DigestBadInput : public testsupport::SandboxTest,
                       public ::testing::WithParamInterface<Case> {};

TEST_P(DigestBadInput, VerifiesOrIsDamaged) {
    const Case& c = GetParam();
    const Bytes exe = c.appended ? testsupport::makeInstallerExe("0.9.16", "stub") : Bytes();
    fixture::Built b = fixture::build(fixture::sampleRecipe(), exe);
    std::string error;
    if (c.sealed) {
        ASSERT_TRUE(arcbuild::sealDigest(b.bytes, nullptr, &error)) << error;
    }
    const std::size_t built = b.bytes.size();
    c.change(b.bytes, b.layout);
    const std::string path = fixture::writeTo(sandbox, "a.tsa", b.bytes);

    fixture::Reader reader(path);
    ASSERT_EQ(reader.status, TSARC_OK);
    EXPECT_EQ(tsDigestVerify(reader.archive), c.expected);

    // The whole check (and arcinspect, which words it) also holds a sealed file to the length
    // that was built.
    const TSDigestState told = c.expected == TSDigestState::OK && b.bytes.size() > built
                                   ? TSDigestState::MISMATCH
                                   : c.expected;
    const bool holds = told == TSDigestState::OK || told == TSDigestState::NONE;
    const TSWholeCheck whole = tsWholeCheck(reader.archive);
    EXPECT_EQ(whole.digest.state, told);
    EXPECT_EQ(whole.holds(), holds);
    const testsupport::ChildRun run = testsupport::runChild(command({ARCINSPECT_PATH, "-t", path}));
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), verdict(told)) << run.out;
    EXPECT_EQ(run.end.exitStatus(), holds ? 0 : 1) << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, DigestBadInput, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// A version-3 archive has no extended header: bytes where the tag would stand (here the
// extended data) are the archive's own, and it reads as ever.
TEST_F(DigestBadInput, ATagInAnArchiveWithoutExtendedHeaderIsNoDigest) {
    arcbuild::ArchiveSpec recipe = fixture::sampleRecipe();
    recipe.script.clear();
    recipe.extHeader = false;
    recipe.extendedData.assign(64, 0);
    std::memcpy(recipe.extendedData.data() + RESERVED, TSDIGEST_TAG, TSDIGEST_TAG_SIZE);
    const fixture::Built b = fixture::build(recipe);
    ASSERT_EQ(b.layout.extendedData, TSARC_HEADER_SIZE);
    const std::string path = fixture::writeTo(sandbox, "a.tsa", b.bytes);

    fixture::Reader reader(path);
    ASSERT_EQ(reader.status, TSARC_OK);
    EXPECT_EQ(tsDigestVerify(reader.archive), TSDigestState::NONE);
}

// The digest is what the builder stores and the listing prints, and covers the file with both
// reserved fields as zero: sealing the sealed bytes again gives the same digest.
TEST_F(DigestBadInput, SealingIsStableAndListed) {
    fixture::Built b = fixture::build(fixture::sampleRecipe());
    std::uint8_t first[TSDIGEST_SIZE], again[TSDIGEST_SIZE];
    ASSERT_TRUE(arcbuild::sealDigest(b.bytes, first));
    const Bytes sealed = b.bytes;
    ASSERT_TRUE(arcbuild::sealDigest(b.bytes, again));
    EXPECT_EQ(b.bytes, sealed);
    EXPECT_EQ(0, std::memcmp(first, again, TSDIGEST_SIZE));
    char hex[TSDIGEST_HEX_SIZE];
    tsDigestHex(first, hex);
    const std::string path = fixture::writeTo(sandbox, "a.tsa", b.bytes);
    const testsupport::ChildRun run = testsupport::runChild(command({ARCINSPECT_PATH, "-l", path}));
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
              "Digest: " + std::string(hex) + " (checked: the file is as it was built)")
        << run.out;
}

// The file as a digest source that ends early: it was cut between locating the digest and
// hashing it. Past a bound of calls it fails, so that a loop that never ends shows as a failure.
class ShrunkSource : public TSDigestSource {
  public:
    ShrunkSource(const Bytes& bytes, std::int64_t end) : bytes(bytes), end(end) {}
    int readAt(std::int64_t at, void* buffer, std::uint32_t n) override {
        if (++calls > 1000)
            return -1;
        const std::int64_t left = at < end ? end - at : 0;
        const std::uint32_t got = left < n ? std::uint32_t(left) : n;
        std::memcpy(buffer, bytes.data() + at, got);
        return int(got);
    }
    int calls = 0;

  private:
    const Bytes& bytes;
    std::int64_t end;
};

TEST_F(DigestBadInput, AFileCutWhileHashedEndsEarly) {
    fixture::Built b = fixture::build(fixture::sampleRecipe());
    ASSERT_TRUE(arcbuild::sealDigest(b.bytes));
    ShrunkSource whole(b.bytes, std::int64_t(b.bytes.size()));
    TSDigestPlace place;
    TSArcHeader header;
    TSArcExtHeader ext;
    ASSERT_TRUE(tsDigestLocate(whole, std::int64_t(b.bytes.size()), place, header, ext));
    // The digest covers the file through its trailing extended header, its own fields included.
    EXPECT_EQ(place.end, std::int64_t(b.bytes.size()));
    std::uint8_t digest[TSDIGEST_SIZE];
    ShrunkSource cut(b.bytes, place.end / 2);
    EXPECT_EQ(tsDigestCompute(cut, place, digest), TSDigestResult::ENDED_EARLY);
    EXPECT_LE(cut.calls, 3);
}

// Another process appends to the file after it was opened and while it is checked: whatever
// the bytes already there, the file is not what was checked.
TEST_F(DigestBadInput, AFileThatGrowsWhileCheckedDoesNotPass) {
    // Large enough that the check takes a while, so that the appends run during it too.
    arcbuild::ArchiveSpec recipe = fixture::sampleRecipe();
    recipe.packages[0].files.push_back(
        testsupport::storedFile("big.bin", fixture::filler(32 << 20)));
    fixture::Built b = fixture::build(recipe);
    ASSERT_TRUE(arcbuild::sealDigest(b.bytes));
    const std::string path = fixture::writeTo(sandbox, "a.tsa", b.bytes);

    fixture::Reader reader(path);
    ASSERT_EQ(reader.status, TSARC_OK);
    testsupport::ChildProcess appender(command(
        {"/bin/sh", "-c",
         "while :; do head -c 4096 /dev/zero >> " + testsupport::shellQuoted(path) + "; done"}));
    ASSERT_GT(appender.pid(), 0);
    // The first append has landed once the file is longer than it was built.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::filesystem::file_size(path) == b.bytes.size() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(std::filesystem::file_size(path), b.bytes.size());
    EXPECT_EQ(tsDigestVerify(reader.archive), TSDigestState::MISMATCH);
}

} // namespace
