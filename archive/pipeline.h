// The one way a file's data go from the archive to where they are wanted: a source gives the
// file's compressed bytes, the decoder of its method (from the one method table, method.h)
// turns them into the file's bytes, and an output takes those. tsExtractPackage walks a package's
// file headers and puts each file through that pipeline into a sink (files on disk, or nothing at
// all for a test), asking a handler what to do with each file.
//
// Decoding one file touches nothing but its source, its output and its events, so files can
// be decoded side by side, each with objects of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/method.h"
#include "archive/records.h"
#include "archive/status.h"

class TSReadAhead;

// The size of every extraction buffer, and the largest single read of a file's data.
constexpr std::uint32_t EXTRACT_BUFFER_SIZE = 24576;

// What is done with a file: the answers of the extraction callback and of a handler.
constexpr std::int32_t TSACT_CANCEL = 1;
constexpr std::int32_t TSACT_RETRY = 2;
constexpr std::int32_t TSACT_EXTRACT = 4;
constexpr std::int32_t TSACT_SKIP = 5;

// The outcome of one attempt at a file. Its numbers are its own, apart from the decoders' codes
// and from the reader's status codes.
enum class TSOutcome : std::uint8_t {
    COMPLETE,          // every byte written, and the checksum matches
    SHORT_WRITE,       // a write moved fewer bytes than given (the medium is full)
    READ_FAILED,       // a read of the archive failed or ended before the file's data did
    CHECKSUM_MISMATCH, // the bytes written do not match the header's crc
    OUTPUT_LIMIT,      // the data decode to more than the header's origSize
    DECODER_ERROR,     // the decoder refused the data (or could not start): see code
    CUT_SHORT,         // the data end before the stream does
    PAST_END,          // data follow the stream's end
    NO_PROGRESS,       // the decoder takes nothing and gives nothing while it has both
    BAD_SIZE,          // the header's origSize or compSize is negative
    NO_MEMORY,         // a buffer could not be allocated
    NAME_REFUSED,      // the name leaves the extraction root or is too long
    OPEN_FAILED,       // the output file could not be created
    EXISTS,            // the output file exists, and the sink keeps existing files
    UNKNOWN_METHOD,    // no decoder for the method: the package stops at this file
};

struct TSDecodeResult {
    TSOutcome outcome;
    int code; // the decoder's own negative code for DECODER_ERROR, else 0

    bool complete() const { return outcome == TSOutcome::COMPLETE; }
};

// A short text for the outcome, for tools that report it.
const char* tsOutcomeName(TSOutcome outcome);

// What the archive callback is handed (TSCB_ERROR_CODE) for a failed decode of method: the
// decoder's own code, or the method's value for a failure the loop found; 0 for a failure that
// is no failure of the stream (a short write, a read, the checksum, ...).
std::int16_t tsErrorValue(const TSMethod& method, const TSDecodeResult& result);

// ---- One file -----------------------------------------------------------------------------

// Where compressed bytes come from.
class TSSource {
  public:
    virtual ~TSSource() = default;
    // Reads up to n bytes into buffer: the count read, 0 when the data are used up, -1 when a
    // read failed or the data ended early.
    virtual int read(void* buffer, std::uint32_t n) = 0;
    // True when every byte of the data has been read.
    virtual bool exhausted() const = 0;
};

// The compressed bytes of one file: size bytes of the archive file from its current position,
// read in chunks of at most EXTRACT_BUFFER_SIZE bytes, never past size; straight from the
// handle, or through a walk's read-ahead.
class TSArchiveSource : public TSSource {
  public:
    TSArchiveSource(int handle, std::uint32_t size) : handle(handle), remaining(size) {}
    TSArchiveSource(TSReadAhead& reader, std::uint32_t size)
        : handle(0), reader(&reader), remaining(size) {}
    int read(void* buffer, std::uint32_t n) override;
    bool exhausted() const override { return remaining == 0; }

  private:
    int handle;
    TSReadAhead* reader = nullptr;
    std::uint32_t remaining;
};

// Bytes in memory.
class TSMemorySource : public TSSource {
  public:
    TSMemorySource(const void* data, std::uint32_t size)
        : data(static_cast<const char*>(data)), remaining(size) {}
    int read(void* buffer, std::uint32_t n) override;
    bool exhausted() const override { return remaining == 0; }

  private:
    const char* data;
    std::uint32_t remaining;
};

// Where decoded bytes go.
class TSOutput {
  public:
    virtual ~TSOutput() = default;
    // Takes n bytes: the count taken, fewer when the medium is full.
    virtual std::uint32_t write(const void* data, std::uint32_t n) = 0;
};

// An open runtime file.
class TSHandleOutput : public TSOutput {
  public:
    explicit TSHandleOutput(int handle) : handle(handle) {}
    std::uint32_t write(const void* data, std::uint32_t n) override;

  private:
    int handle;
};

// What a decode tells while it runs; each does nothing unless overridden.
class TSDecodeEvents {
  public:
    virtual ~TSDecodeEvents() = default;
    // Before each chunk of input is decoded, and once more when the input has run out; written
    // is the count of bytes written so far.
    virtual void progress(std::uint64_t /*written*/) {}
    // A read of the source failed; the attempt fails.
    virtual void readFailed() {}
    // A write moved fewer bytes than given, in a method whose decoder reports that.
    virtual void shortWrite() {}
};

// What a decode delivered besides its outcome.
struct TSDecodeTotals {
    std::uint64_t written = 0;
    std::uint32_t crc = 0;  // of the bytes written
    bool inputLeft = false; // the stream ended before its input did
};

// Decodes one stream of method from in to out, never writing more than limit bytes (a piece
// that would pass it is not written: OUTPUT_LIMIT). Stops at the stream's end, so input left
// behind it is only noted in totals.
TSDecodeResult tsDecodeStream(const TSMethod& method, TSSource& in, TSOutput& out,
                              std::uint64_t limit, TSDecodeEvents& events, TSDecodeTotals& totals);

// Decodes one file of the archive: its header's sizes must not be negative (BAD_SIZE), its
// method must be in the table (UNKNOWN_METHOD), the data must decode to no more than origSize
// bytes, with nothing behind the stream's end (PAST_END), and to the header's checksum. The
// header's sizes are taken at the start.
TSDecodeResult tsDecodeFile(const TSFileHeader& header, TSSource& in, TSOutput& out,
                            TSDecodeEvents& events, TSDecodeTotals* totals = nullptr);

// ---- A package ----------------------------------------------------------------------------

// Where the files of a package go, one attempt at a time.
class TSSink {
  public:
    virtual ~TSSink() = default;
    // Gets ready to take the file of header: COMPLETE, or why it cannot (NAME_REFUSED,
    // OPEN_FAILED, EXISTS). again: a further attempt at the same file.
    virtual TSOutcome open(const TSFileHeader& header, bool again) = 0;
    // Where the file's bytes go while it is open.
    virtual TSOutput& output() = 0;
    // Ends the attempt with its outcome: a COMPLETE file is kept and given the header's time
    // stamp; an UNKNOWN_METHOD file is kept as it is (empty); any other is taken back.
    virtual void close(const TSFileHeader& header, TSOutcome outcome) = 0;
};

// Keeps nothing: each file is decoded and thrown away. With a target path, a name that the
// extraction below it would refuse is refused here too (NAME_REFUSED), before its data are
// read.
class TSCheckSink : public TSSink {
  public:
    explicit TSCheckSink(const char* targetPath = nullptr) : targetPath(targetPath) {}
    TSOutcome open(const TSFileHeader& header, bool again) override;
    TSOutput& output() override { return discard; }
    void close(const TSFileHeader&, TSOutcome) override {}

  private:
    struct Discard : TSOutput {
        std::uint32_t write(const void*, std::uint32_t n) override { return n; }
    } discard;
    const char* targetPath;
};

// What tsExtractPackage asks and tells about each file; by default every file is extracted,
// a failed attempt is given up, and nothing is reported.
class TSExtractHandler : public TSDecodeEvents {
  public:
    // Once per file, after its header (at file position at) has been read and checked:
    // TSACT_EXTRACT, TSACT_SKIP or TSACT_CANCEL (any other answer counts as TSACT_SKIP).
    virtual std::int32_t nextFile(TSFileHeader& /*header*/, std::int64_t /*at*/) {
        return TSACT_EXTRACT;
    }
    // After a failed attempt: true to attempt the file again from its first data byte.
    virtual bool retry(TSFileHeader& /*header*/, const TSDecodeResult& /*why*/) { return false; }
    // A header whose magic is wrong; the walk ends with TSARC_BAD_DATA.
    virtual void badMagic(TSFileHeader& /*header*/) {}
    // The file is done with: written (COMPLETE), given up (the last attempt's outcome), or
    // stopped at (UNKNOWN_METHOD); totals are the last attempt's. Not called for a skipped file.
    virtual void fileDone(const TSFileHeader& /*header*/, const TSDecodeResult& /*result*/,
                          const TSDecodeTotals& /*totals*/) {}
};

// Why a walk stopped before the package's end.
enum class TSStopReason : std::uint8_t {
    NONE,           // it did not: every file was handled, or the handler cancelled
    SEEK_FAILED,    // positioning the archive failed
    NO_HEADER,      // a file header read delivered no byte (the end of the archive file)
    BAD_MAGIC,      // no file header where one should be
    NEGATIVE_SIZE,  // a file header with a negative compSize
    UNKNOWN_METHOD, // a file of a method without a decoder
};

// Where a walk stopped.
struct TSWalkStop {
    std::int32_t status = TSARC_OK;
    TSStopReason reason = TSStopReason::NONE;
    std::int64_t offset = -1; // of the header (or position) where it stopped; -1 when none
    std::int32_t file = -1;   // the index in the package of the file it stopped at, or -1
};

// The stop in words, without the offset: "no file header here", ...
const char* tsStopReasonText(TSStopReason reason);

// A handler's answer to nextFile as the walk takes it: CANCEL, EXTRACT or SKIP, anything else
// SKIP.
std::int32_t tsNormalAction(std::int32_t answer);

// Walks the file headers of pack from its first, at handle, and puts each file that the
// handler wants through the pipeline into sink. Returns 0 when every file was handled or the
// handler cancelled; TSARC_SEEK_FAILED, TSARC_READ_FAILED (a header not there), TSARC_BAD_DATA
// (a wrong magic or a negative compSize) or TSARC_UNKNOWN_METHOD otherwise, with where in stop
// (when given). lastResult (when given) holds each attempt's result while the handler hears of
// it. The headers and the data of small files are read ahead in blocks (see readahead.h): while
// the walk runs, the handle may stand ahead of the file it is at; when it returns, the handle
// stands where the walk stopped reading.
std::int32_t tsExtractPackage(int handle, const TSPackHeader& pack, TSSink& sink,
                              TSExtractHandler& handler, TSDecodeResult* lastResult = nullptr,
                              TSWalkStop* stop = nullptr);
