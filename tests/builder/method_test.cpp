// Every method's row: what its encoder makes, its decoder reads back whole, within the row's
// worst case, and an empty stream is as long as the row's shortest.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "archive/encode/encoding.h"
#include "archive/pipeline.h"
#include "tests/support/bytes.h"

namespace {

typedef std::vector<std::uint8_t> Bytes;

struct Collect : TSOutput {
    Bytes bytes;
    std::uint32_t write(const void* data, std::uint32_t n) override {
        const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + n);
        return n;
    }
};

// n bytes that compress well.
Bytes repeated(std::size_t n) {
    const std::string unit = "a method is one row\r\n";
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = std::uint8_t(unit[i % unit.size()]);
    return b;
}

struct RoundTrip {
    const char* name;
    Bytes data;
};
void PrintTo(const RoundTrip& c, std::ostream* os) {
    *os << c.name;
}

class MethodRow : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(MethodRow, DecoderReadsBackWhatTheEncoderMade) {
    const Bytes& data = GetParam().data;
    std::size_t count = 0;
    const TSEncoding* const* encodings = tsEncodings(count);
    ASSERT_GE(count, 2u);
    for (std::size_t i = 0; i < count; ++i) {
        const TSEncoding& e = *encodings[i];
        SCOPED_TRACE(e.method.name);
        EXPECT_EQ(tsFindMethod(e.method.id), &e.method);
        EXPECT_EQ(tsFindEncoding(e.method.id), &e);
        const int levels[] = {e.minLevel, e.maxLevel};
        for (int level : levels) {
            Bytes encoded;
            ASSERT_EQ(tsEncodeAll(e, level, data.data(), data.size(), encoded), 0) << level;
            EXPECT_LE(encoded.size(), e.worstCase(data.size()));
            if (data.empty()) {
                EXPECT_EQ(encoded.size(), e.shortest);
            }
            TSMemorySource source(encoded.data(), std::uint32_t(encoded.size()));
            Collect out;
            TSDecodeEvents quiet;
            TSDecodeTotals totals;
            const TSDecodeResult r =
                tsDecodeStream(e.method, source, out, data.size(), quiet, totals);
            EXPECT_EQ(r.outcome, TSOutcome::COMPLETE) << tsOutcomeName(r.outcome) << " " << r.code;
            EXPECT_FALSE(totals.inputLeft);
            EXPECT_TRUE(out.bytes == data) << out.bytes.size() << " of " << data.size() << " bytes";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, MethodRow,
    ::testing::Values(RoundTrip{"Empty", {}}, RoundTrip{"OneByte", {0x42}},
                      // Several chunks of input and of output, and more than one bzip2 block
                      // at the smallest block size.
                      RoundTrip{"Text", repeated(300000)},
                      RoundTrip{"Noise", testsupport::noise(3 * EXTRACT_BUFFER_SIZE + 7)}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return info.param.name; });

// A level outside the range that the row names is refused with the encoder's own code.
TEST(MethodRowLevels, OutOfRangeIsRefused) {
    std::size_t count = 0;
    const TSEncoding* const* encodings = tsEncodings(count);
    for (std::size_t i = 0; i < count; ++i) {
        const TSEncoding& e = *encodings[i];
        if (!e.levelName)
            continue;
        SCOPED_TRACE(e.method.name);
        Bytes out;
        EXPECT_LT(tsEncodeAll(e, e.minLevel - 1, "x", 1, out), 0);
        EXPECT_LT(tsEncodeAll(e, e.maxLevel + 1, "x", 1, out), 0);
    }
}

// Streams of one encoder started again and again, at changing levels and after a stream left
// unfinished, are byte for byte those of a fresh encoder: nothing of an earlier stream leaks
// into a later one.
TEST(MethodRowRestart, EveryStreamIsThatOfAFreshEncoder) {
    const Bytes text = repeated(300000), noise = testsupport::noise(150000), small = repeated(900);
    struct Stream {
        int level; // relative to the top of the range: maxLevel - level
        const Bytes* data;
        bool finished;
    };
    const Stream streams[] = {{0, &text, true},  {8, &noise, true}, {0, &text, false},
                              {4, &small, true}, {0, &noise, true}, {8, &small, false},
                              {8, &text, true}};
    std::size_t count = 0;
    const TSEncoding* const* encodings = tsEncodings(count);
    for (std::size_t i = 0; i < count; ++i) {
        const TSEncoding& e = *encodings[i];
        SCOPED_TRACE(e.method.name);
        const std::unique_ptr<TSEncoder> encoder(e.createEncoder());
        ASSERT_TRUE(encoder);
        int n = 0;
        for (const Stream& s : streams) {
            SCOPED_TRACE(n++);
            const int level = std::max(e.minLevel, e.maxLevel - s.level);
            ASSERT_EQ(encoder->start(level), 0);
            // Fed in pieces, with little room for output, so that the stream is many steps.
            Bytes made;
            const char* in = reinterpret_cast<const char*>(s.data->data());
            std::uint32_t left = std::uint32_t(s.data->size());
            int rc = TSENCODE_OK;
            for (int steps = 0; rc == TSENCODE_OK && (s.finished || steps < 3); ++steps) {
                const std::uint32_t piece = std::min<std::uint32_t>(left, 40000);
                std::uint32_t inLen = piece;
                char buf[4096];
                char* at = buf;
                std::uint32_t room = sizeof buf;
                rc = encoder->step(in, inLen, at, room, piece == left);
                left -= piece - inLen;
                made.insert(made.end(), buf, at);
            }
            if (!s.finished)
                continue;
            ASSERT_EQ(rc, TSENCODE_END);
            Bytes fresh;
            ASSERT_EQ(tsEncodeAll(e, level, s.data->data(), s.data->size(), fresh), 0);
            EXPECT_TRUE(made == fresh) << made.size() << " against " << fresh.size() << " bytes";
        }
    }
}

// The level a row picks for a small input makes the stream of the level asked for, but for the
// level's own mark (bzip2: the block size digit of the header). Runs of four equal bytes are the
// input that bzip2's run-length stage lengthens most (by a quarter).
TEST(MethodRowLevelFor, SmallerLevelMakesTheSameStream) {
    Bytes runs(719000);
    for (std::size_t i = 0; i < runs.size(); ++i)
        runs[i] = std::uint8_t('a' + (i / 4) % 26);
    const Bytes noise = testsupport::noise(runs.size());
    const Bytes* const inputs[] = {&runs, &noise};
    std::size_t count = 0;
    const TSEncoding* const* encodings = tsEncodings(count);
    for (std::size_t i = 0; i < count; ++i) {
        const TSEncoding& e = *encodings[i];
        if (!e.levelFor)
            continue;
        SCOPED_TRACE(e.method.name);
        EXPECT_EQ(e.levelFor(e.maxLevel, 1000), e.minLevel);
        EXPECT_EQ(e.levelFor(e.minLevel, 719000), e.minLevel);
        for (const Bytes* data : inputs) {
            for (std::size_t n : {std::size_t(0), std::size_t(1000), std::size_t(79000),
                                  std::size_t(90000), std::size_t(160000), std::size_t(719000)}) {
                SCOPED_TRACE(n);
                const int level = e.levelFor(e.maxLevel, n);
                Bytes asked, fitted;
                ASSERT_EQ(tsEncodeAll(e, e.maxLevel, data->data(), n, asked), 0);
                ASSERT_EQ(tsEncodeAll(e, level, data->data(), n, fitted), 0);
                ASSERT_EQ(fitted.size(), asked.size());
                std::size_t differ = 0;
                for (std::size_t b = 0; b < asked.size(); ++b)
                    differ += asked[b] != fitted[b];
                EXPECT_EQ(differ, level == e.maxLevel ? 0u : 1u) << "level " << level;
            }
        }
    }
}

// An encoder started again keeps the memory of its earlier streams: a run of small streams at
// the largest level touches no new pages (fetched afresh, each would fault its arrays in).
TEST(MethodRowRestart, KeepsItsMemoryBetweenStreams) {
    const Bytes data = repeated(5000);
    std::size_t count = 0;
    const TSEncoding* const* encodings = tsEncodings(count);
    for (std::size_t i = 0; i < count; ++i) {
        const TSEncoding& e = *encodings[i];
        SCOPED_TRACE(e.method.name);
        const std::unique_ptr<TSEncoder> encoder(e.createEncoder());
        ASSERT_TRUE(encoder);
        Bytes out(e.worstCase(data.size()));
        const auto encode = [&] {
            ASSERT_EQ(encoder->start(e.maxLevel), 0);
            const char* in = reinterpret_cast<const char*>(data.data());
            std::uint32_t inLen = std::uint32_t(data.size());
            char* at = reinterpret_cast<char*>(out.data());
            std::uint32_t room = std::uint32_t(out.size());
            ASSERT_EQ(encoder->step(in, inLen, at, room, true), TSENCODE_END);
        };
        encode();
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const int streams = 200;
        for (int n = 0; n < streams; ++n)
            encode();
        getrusage(RUSAGE_SELF, &after);
        EXPECT_LT(after.ru_minflt - before.ru_minflt, streams / 4);
    }
}

} // namespace
