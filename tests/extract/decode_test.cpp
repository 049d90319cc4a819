// The stored copy and the bzip2 decoder: chunking and progress, damaged and cut streams, a
// full medium, failed reads, checksum mismatches, and the library's internal-error hook.
#include <gtest/gtest.h>

#include <bzlib.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "platform/rtfile.h"
#include "tests/doubles/rtfault.h"
#include "tests/extract/fixture.h"

namespace fs = std::filesystem;
using namespace extract;

namespace {

class ExtractDecode : public ExtractTest {
  protected:
    // Writes b, opens it, extracts package 30000 with the recorder attached; the status.
    std::int32_t run(const Built& b, Recorder& rec) {
        writeArchive(b.bytes);
        Opened r(archivePath());
        EXPECT_EQ(r.status, 0);
        rec.attach(r.archive);
        return r.archive.unpack(TSARC_INSTALLER_PACKAGE);
    }
    std::vector<Event> failedWith(const std::string& name, int code) {
        std::vector<Event> e{{TSCB_NEXT_FILE, 0, name}};
        if (code < 0)
            e.push_back({TSCB_ERROR_CODE, code, name});
        e.push_back({TSCB_FILE_ERROR, 3, name});
        return e;
    }
};

struct StoredCase {
    std::size_t size;
    std::vector<int> progress;
    std::uint32_t dataReads;
};
void PrintTo(const StoredCase& c, std::ostream* os) {
    *os << c.size << " bytes";
}

class ExtractStored : public ExtractDecode, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(ExtractStored, CopiesInChunksWithProgress) {
    const StoredCase& c = GetParam();
    const Bytes data = noise(c.size);
    Recorder rec;
    rtClearFaults(); // counts the reads from here
    EXPECT_EQ(run(build(onePackage({storedFile("f.bin", data)})), rec), 0);
    const std::uint32_t reads = rtFaultCalls(RT_FAULT_READ);
    EXPECT_EQ(rec.progress("f.bin"), c.progress);
    EXPECT_EQ(readOut("f.bin"), str(data));
    // Opening reads the headers and the catalogue. Extraction reads header and data in blocks
    // of 24576 bytes, the first of which passing over the file reads as well.
    Recorder none;
    none.next = [](const TSFileHeader&) { return TSACT_SKIP; };
    rtClearFaults();
    EXPECT_EQ(run(build(onePackage({storedFile("f.bin", data)})), none), 0);
    EXPECT_EQ(reads - rtFaultCalls(RT_FAULT_READ), c.dataReads);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ExtractStored,
                         ::testing::Values(StoredCase{0, {0}, 0}, StoredCase{24576, {0, 100}, 1},
                                           StoredCase{24577, {0, 100, 100}, 1},
                                           StoredCase{60000, {0, 41, 82, 100}, 2}),
                         [](const ::testing::TestParamInfo<StoredCase>& info) {
                             return "Bytes" + std::to_string(info.param.size);
                         });

// A read that delivers less than asked loses nothing: the copy reads the rest.
TEST_F(ExtractDecode, ShortReadsLoseNoData) {
    const Bytes data = noise(50000);
    for (std::int16_t method : {arcbuild::METHOD_STORED, arcbuild::METHOD_BZIP2}) {
        arcbuild::FileSpec f = storedFile("f.bin", data);
        f.method = method;
        Recorder rec;
        writeArchive(build(onePackage({f})).bytes);
        Opened r(archivePath());
        rec.attach(r.archive);
        rtInjectFault(RT_FAULT_READ, 2, RT_FAULT_SHORT); // the first chunk comes in halves
        EXPECT_EQ(r.archive.unpack(TSARC_INSTALLER_PACKAGE), 0);
        rtClearFaults();
        EXPECT_EQ(rec.reports(), (std::vector<Event>{{TSCB_NEXT_FILE, 0, "f.bin"}}));
        EXPECT_EQ(readOut("f.bin"), str(data)) << "method " << method;
    }
}

TEST_F(ExtractDecode, Bzip2OfSeveralChunks) {
    // Blocks of 100 k: output begins before the last chunk is read.
    const Bytes data = noise(400000);
    arcbuild::FileSpec f = bzip2File("f.bin", data);
    f.bzipBlockSize = 1;
    const Built b = build(onePackage({f}));
    const std::uint32_t comp = b.layout.packages[0].files[0].compSize;
    ASSERT_GT(comp, 4 * EXTRACT_BUFFER_SIZE);
    Recorder rec;
    EXPECT_EQ(run(b, rec), 0);
    EXPECT_EQ(readOut("f.bin"), str(data));
    // One report before each chunk: ceil(comp / 24576) of them, rising from 0.
    const std::vector<int> p = rec.progress("f.bin");
    EXPECT_EQ(p.size(), (comp + EXTRACT_BUFFER_SIZE - 1) / EXTRACT_BUFFER_SIZE);
    EXPECT_EQ(p.front(), 0);
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    EXPECT_GT(p.back(), 50);
}

TEST_F(ExtractDecode, Bzip2SmallFileHasOneReport) {
    Recorder rec;
    EXPECT_EQ(run(build(onePackage({bzip2File("f.txt", text(300000))})), rec), 0);
    EXPECT_EQ(rec.progress("f.txt"), (std::vector<int>{0}));
    EXPECT_EQ(readOut("f.txt"), str(text(300000)));
}

// Broken streams fail the attempt, hand the callback the bzip2 code and leave no file; the
// file behind them is still extracted. The decoder's own failures keep its code; the loop's
// findings are outcomes of their own.
struct BrokenCase {
    const char* what;
    int code; // handed to the callback
    TSDecodeResult cause;
    std::function<void(Built&)> damage;
};
void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.what;
}

class ExtractBzip2Broken : public ExtractDecode,
                           public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(ExtractBzip2Broken, FailsAndRemovesTheFile) {
    const BrokenCase& c = GetParam();
    Built b = build(onePackage({bzip2File("f.bin", noise(200000)), storedFile("next", text(10))}));
    c.damage(b);
    Recorder rec;
    EXPECT_EQ(run(b, rec), 0);
    std::vector<Event> want = failedWith("f.bin", c.code);
    want.push_back({TSCB_NEXT_FILE, 0, "next"});
    EXPECT_EQ(rec.reports(), want);
    EXPECT_EQ(rec.causes, (std::vector<TSDecodeResult>{c.cause}));
    EXPECT_EQ(outListing(), (std::vector<std::string>{"next"}));
    EXPECT_EQ(readOut("next"), str(text(10)));
}

// Moves the second file's header and data so that the first file's compSize can change.
void resizeFirst(Built& b, std::int32_t delta) {
    const std::uint32_t comp = b.layout.packages[0].files[0].compSize;
    arcbuild::put32(b.bytes, b.header(0) + offsetof(TSFileHeader, compSize), comp + delta);
    const std::uint32_t next = b.header(1);
    if (delta < 0)
        b.bytes.erase(b.bytes.begin() + next + delta, b.bytes.begin() + next);
    else
        b.bytes.insert(b.bytes.begin() + next, static_cast<std::size_t>(delta), 0x42);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ExtractBzip2Broken,
    ::testing::Values(BrokenCase{"NoStreamHeader", BZ_DATA_ERROR_MAGIC,
                                 outcome(TSOutcome::DECODER_ERROR, BZ_DATA_ERROR_MAGIC),
                                 [](Built& b) { b.bytes[b.data(0)] = 'X'; }},
                      BrokenCase{"DamagedBlock", BZ_DATA_ERROR,
                                 outcome(TSOutcome::DECODER_ERROR, BZ_DATA_ERROR),
                                 [](Built& b) { b.bytes[b.data(0) + 5000] ^= 0x55; }},
                      BrokenCase{"CutShort", BZ_UNEXPECTED_EOF, outcome(TSOutcome::CUT_SHORT),
                                 [](Built& b) { resizeFirst(b, -100); }},
                      BrokenCase{"CutAtAChunk", BZ_UNEXPECTED_EOF, outcome(TSOutcome::CUT_SHORT),
                                 [](Built& b) {
                                     const std::int32_t comp =
                                         b.layout.packages[0].files[0].compSize;
                                     resizeFirst(b, 3 * EXTRACT_BUFFER_SIZE - comp);
                                 }},
                      BrokenCase{"DataPastTheEnd", BZ_SEQUENCE_ERROR, outcome(TSOutcome::PAST_END),
                                 [](Built& b) { resizeFirst(b, 7); }}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return info.param.what; });

// Data behind a stream that ends exactly where a chunk ends come in a later chunk; they fail
// the file as surely as data behind the end within the same chunk.
TEST_F(ExtractDecode, DataInAChunkPastTheStreamEnd) {
    Built b = build(onePackage({bzip2File("f.bin", noise(73050)), storedFile("next", text(10))}));
    ASSERT_EQ(b.layout.packages[0].files[0].compSize,
              3 * EXTRACT_BUFFER_SIZE); // this fixture's premise
    resizeFirst(b, 100);
    Recorder rec;
    EXPECT_EQ(run(b, rec), 0);
    std::vector<Event> want = failedWith("f.bin", BZ_SEQUENCE_ERROR);
    want.push_back({TSCB_NEXT_FILE, 0, "next"});
    EXPECT_EQ(rec.reports(), want);
    EXPECT_EQ(outListing(), (std::vector<std::string>{"next"}));
}

// The checksum of what was written is checked: a mismatch fails the attempt without a bzip2
// code, removes the file, and a retry is offered.
TEST_F(ExtractDecode, ChecksumMismatchFailsBothMethods) {
    Built b = build(onePackage({storedFile("s.bin", noise(1000)), bzip2File("c.bin", noise(1000)),
                                storedFile("ok", text(10))}));
    for (std::size_t i : {0u, 1u}) {
        const std::uint32_t at = b.header(i) + offsetof(TSFileHeader, crc);
        b.bytes[at] ^= 1;
    }
    Recorder rec;
    int retries = 0;
    rec.failed = [&](const TSFileHeader&) { return retries++ == 0 ? TSACT_RETRY : TSACT_SKIP; };
    EXPECT_EQ(run(b, rec), 0);
    EXPECT_EQ(rec.reports(), (std::vector<Event>{{TSCB_NEXT_FILE, 0, "s.bin"},
                                                 {TSCB_FILE_ERROR, 3, "s.bin"},
                                                 {TSCB_FILE_ERROR, 3, "s.bin"},
                                                 {TSCB_NEXT_FILE, 0, "c.bin"},
                                                 {TSCB_FILE_ERROR, 3, "c.bin"},
                                                 {TSCB_NEXT_FILE, 0, "ok"}}));
    EXPECT_EQ(rec.causes, std::vector<TSDecodeResult>(3, outcome(TSOutcome::CHECKSUM_MISMATCH)));
    EXPECT_EQ(outListing(), (std::vector<std::string>{"ok"}));
}

// Data that decode to more than the header's origSize are stopped at that size: under a file
// size limit of exactly origSize no write falls short, so nothing was ever written beyond it.
// The partial file is removed, like every failed attempt's.
struct LimitCase {
    const char* what;
    arcbuild::FileSpec file;
    std::int32_t origSize;
};
void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.what;
}

class ExtractOutputLimit : public ExtractDecode, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ExtractOutputLimit, StopsAtOrigSizeAndLeavesNothing) {
    const LimitCase& c = GetParam();
    Built b = build(onePackage({c.file}));
    arcbuild::put32(b.bytes, b.header(0) + offsetof(TSFileHeader, origSize), c.origSize);
    writeArchive(b.bytes);
    const std::string path = archivePath();
    const std::string log = inLimitedChild(c.origSize, [&path]() {
        Opened r(path);
        Recorder rec;
        rec.attach(r.archive);
        std::ostringstream os;
        os << r.archive.unpack(TSARC_INSTALLER_PACKAGE);
        for (const Event& e : rec.reports())
            os << " " << e;
        for (const TSDecodeResult& cause : rec.causes)
            os << " " << cause;
        return os.str();
    });
    EXPECT_EQ(log, "0 {3, 0, \"f\"} {5, 3, \"f\"} decodes to more than its size");
    EXPECT_TRUE(outListing().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Claims, ExtractOutputLimit,
    ::testing::Values(LimitCase{"Bzip2ClaimsLess", bzip2File("f", Bytes(5000000, 0)), 1000},
                      LimitCase{"Bzip2ClaimsLessThanAPiece", bzip2File("f", text(30000)), 24575},
                      LimitCase{"Bzip2ClaimsNothing", bzip2File("f", text(100)), 0},
                      LimitCase{"StoredLongerThanItsSize", storedFile("f", noise(5000)), 4999}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.what; });

// A negative origSize is a damaged header: the file fails before its output file is even
// opened, so a file of that name keeps its content, and the next file is still extracted.
TEST_F(ExtractDecode, NegativeOrigSizeFailsBeforeAnythingIsWritten) {
    for (std::int32_t claim : {-1, INT32_MIN}) {
        for (const arcbuild::FileSpec& f :
             {storedFile("f.bin", text(100)), bzip2File("f.bin", Bytes(5000000, 0))}) {
            Built b = build(onePackage({f, storedFile("next", text(10))}));
            arcbuild::put32(b.bytes, b.header(0) + offsetof(TSFileHeader, origSize),
                            static_cast<std::uint32_t>(claim));
            sandbox.write("out/f.bin", "old content");
            Recorder rec;
            EXPECT_EQ(run(b, rec), 0);
            EXPECT_EQ(rec.reports(), (std::vector<Event>{{TSCB_NEXT_FILE, 0, "f.bin"},
                                                         {TSCB_FILE_ERROR, 3, "f.bin"},
                                                         {TSCB_NEXT_FILE, 0, "next"}}))
                << "method " << f.method << " origSize " << claim;
            EXPECT_EQ(rec.causes, (std::vector<TSDecodeResult>{outcome(TSOutcome::BAD_SIZE)}));
            EXPECT_EQ(readOut("f.bin"), "old content");
            EXPECT_EQ(readOut("next"), str(text(10)));
        }
    }
}

// Called directly, the decoders refuse a header with a negative size before they read or
// write anything: the output file stays empty and the archive where it stood.
TEST_F(ExtractDecode, DecodersRefuseNegativeSizes) {
    writeArchive(build(onePackage({storedFile("f.bin", text(100))})).bytes);
    Opened r(archivePath());
    ASSERT_EQ(r.status, 0);
    const int out = rtCreateBelow("", "direct", RT_SH_DENYWR, RT_S_IREAD | RT_S_IWRITE);
    ASSERT_GE(out, 0);
    r.archive.outputHandle = out;
    const std::int64_t at = rtTell(r.archive.archiveHandle);
    for (int field : {0, 1}) {
        TSFileHeader h;
        std::memset(&h, 0, sizeof h);
        h.origSize = field == 0 ? -1 : 10;
        h.compSize = field == 1 ? -1 : 10;
        EXPECT_EQ(r.archive.extractStored(&h), outcome(TSOutcome::BAD_SIZE));
        EXPECT_EQ(r.archive.extractBzip2(&h), outcome(TSOutcome::BAD_SIZE));
    }
    rtClose(out);
    EXPECT_EQ(rtTell(r.archive.archiveHandle), at);
    EXPECT_EQ(readOut("direct"), "");
}

// A read of the archive that fails is reported as an archive error and fails the attempt;
// nothing of the file is left.
TEST_F(ExtractDecode, FailedReadFailsTheAttempt) {
    for (std::int16_t method : {arcbuild::METHOD_STORED, arcbuild::METHOD_BZIP2}) {
        arcbuild::FileSpec f = storedFile("f.bin", noise(80000));
        f.method = method;
        writeArchive(build(onePackage({f, storedFile("next", text(10))})).bytes);
        Opened r(archivePath());
        Recorder rec;
        rec.attach(r.archive);
        rtInjectFault(RT_FAULT_READ, 3, RT_FAULT_FAIL); // header, first chunk, then this
        EXPECT_EQ(r.archive.unpack(TSARC_INSTALLER_PACKAGE), 0);
        rtClearFaults();
        EXPECT_EQ(rec.reports(), (std::vector<Event>{{TSCB_NEXT_FILE, 0, "f.bin"},
                                                     {TSCB_ARCHIVE_ERROR, 1, "f.bin"},
                                                     {TSCB_FILE_ERROR, 3, "f.bin"},
                                                     {TSCB_NEXT_FILE, 0, "next"}}))
            << "method " << method;
        EXPECT_EQ(rec.causes, (std::vector<TSDecodeResult>{outcome(TSOutcome::READ_FAILED)}));
        EXPECT_EQ(outListing(), (std::vector<std::string>{"next"}));
        std::filesystem::remove(out() / "next");
    }
}

// The medium fills up: a file size limit in a child process. The stored copy reports the
// short write; both fail the attempt and remove what they wrote.
TEST_F(ExtractDecode, FullMediumFailsAndRemovesTheFile) {
    writeArchive(
        build(onePackage({storedFile("s.bin", noise(100000)), bzip2File("c.bin", noise(100000)),
                          storedFile("small", text(100))}))
            .bytes);
    const std::string path = archivePath();
    const std::string log = inLimitedChild(50000, [&path]() {
        Opened r(path);
        Recorder rec;
        rec.attach(r.archive);
        const std::int32_t status = r.archive.unpack(TSARC_INSTALLER_PACKAGE);
        std::ostringstream os;
        os << status;
        for (const Event& e : rec.reports())
            os << " " << e;
        return os.str();
    });
    EXPECT_EQ(log, "0 {3, 0, \"s.bin\"} {5, 1, \"s.bin\"} {5, 3, \"s.bin\"} {3, 0, \"c.bin\"} "
                   "{5, 3, \"c.bin\"} {3, 0, \"small\"}");
    EXPECT_EQ(outListing(), (std::vector<std::string>{"small"}));
    EXPECT_EQ(readOut("small"), str(text(100)));
}

// The loop knows no method: a decoder that fails keeps its own code, and what the loop finds
// itself (a stream cut short, data left behind its end, a decoder stuck on its data) is an
// outcome of its own, which the callback gets as the row's value.
struct LoopCase {
    const char* what;
    int startCode;      // what start() gives
    bool takes;         // each step takes one byte (else nothing, and gives nothing)
    int stepCode;       // what each step gives
    bool endsWithInput; // the decoder's stream ends with its input
    TSDecodeResult want;
    bool inputLeft;
    std::int16_t value; // handed to the callback
};
void PrintTo(const LoopCase& c, std::ostream* os) {
    *os << c.what;
}

const LoopCase* scripting = nullptr;

class ScriptedDecoder : public TSDecoder {
  public:
    int start() override { return scripting->startCode; }
    int step(const char*& in, std::uint32_t& inLen, char*&, std::uint32_t&) override {
        if (scripting->takes) {
            ++in;
            --inLen;
        }
        return scripting->stepCode;
    }
    bool endsWithInput() const override { return scripting->endsWithInput; }
};

TSDecoder* scripted() {
    return new ScriptedDecoder();
}

class DecodeLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(DecodeLoop, ReportsWhatItFoundInItsOwnTerms) {
    const LoopCase& c = GetParam();
    scripting = &c;
    const TSMethod row = {99, "scripted", scripted, false, nullptr, 0, -71, -72, -73};
    const char data[4] = {1, 2, 3, 4};
    TSMemorySource source(data, sizeof data);
    struct : TSOutput {
        std::uint32_t write(const void*, std::uint32_t n) override { return n; }
    } nowhere;
    TSDecodeEvents quiet;
    TSDecodeTotals totals;
    const TSDecodeResult r = tsDecodeStream(row, source, nowhere, 100, quiet, totals);
    EXPECT_EQ(r, c.want);
    EXPECT_EQ(totals.inputLeft, c.inputLeft);
    EXPECT_EQ(tsErrorValue(row, r), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Decoders, DecodeLoop,
    ::testing::Values(LoopCase{"StartFails", -9, true, TSDECODE_OK, false,
                               outcome(TSOutcome::DECODER_ERROR, -9), false, -9},
                      LoopCase{"StepFails", 0, true, -8, false,
                               outcome(TSOutcome::DECODER_ERROR, -8), false, -8},
                      LoopCase{"NeverEnds", 0, true, TSDECODE_OK, false,
                               outcome(TSOutcome::CUT_SHORT), false, -71},
                      LoopCase{"Stuck", 0, false, TSDECODE_OK, false,
                               outcome(TSOutcome::NO_PROGRESS), false, -73},
                      // tsDecodeFile fails this one with PAST_END.
                      LoopCase{"EndsBeforeItsInput", 0, true, TSDECODE_END, false,
                               outcome(TSOutcome::COMPLETE), true, 0},
                      LoopCase{"EndsWithItsInput", 0, true, TSDECODE_OK, true,
                               outcome(TSOutcome::COMPLETE), false, 0}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return info.param.what; });

TEST(ExtractInternalError, EndsTheProcessWith98) {
    EXPECT_EXIT(bz_internal_error(1007), ::testing::ExitedWithCode(98), "");
}

} // namespace
