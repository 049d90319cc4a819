// The read-decode-write pipeline: the one decode loop, and the walk over a package's file
// headers.
//
// The loop reads a chunk of input, reports progress, and calls the decoder as long as it fills
// the output buffer, writing out each piece it gives: the shape that leaves no decoded byte
// behind in the decoder whatever the ratio of output to input. A decoder either ends where its
// input ends (the stored copy) or at an end marker of its stream.
//
// Beyond the callback protocol:
// - A negative origSize or compSize is a damaged header: BAD_SIZE before anything is written.
// - The output never grows past origSize: a piece that would pass it is not written, and the
//   attempt ends with OUTPUT_LIMIT (a stream that claims less than it decodes to).
// - A stream whose data end before it does, or that is followed by more data, fails
//   (CUT_SHORT, PAST_END); the method's row says what the callback is handed for each.
// - A write that falls short ends the attempt (SHORT_WRITE); a method whose row says so (the
//   stored copy) reports it first.
// - A header with a negative compSize ends the walk with TSARC_BAD_DATA, as a wrong magic does,
//   since neither the data nor the next header can be found.
#include "archive/pipeline.h"

#include <cstdlib>
#include <cstring>

#include "archive/crc.h"
#include "archive/readahead.h"
#include "platform/rtfile.h"

namespace {

TSDecodeResult result(TSOutcome outcome) {
    return {outcome, 0};
}

// A decoder's own failure to allocate is a want of memory, not damage of the stream.
TSDecodeResult decoderError(const TSMethod& method, int code) {
    if (method.memoryCode != 0 && code == method.memoryCode)
        return result(TSOutcome::NO_MEMORY);
    return {TSOutcome::DECODER_ERROR, code};
}

// The output side of a decode: hands pieces to the output, counts and checksums them, and
// keeps the output within its limit.
class Counted {
  public:
    Counted(TSOutput& out, std::uint64_t limit) : out(out), limit(limit) {}

    // COMPLETE when all n bytes were taken, SHORT_WRITE when fewer, OUTPUT_LIMIT (nothing
    // written) when they would pass the limit. The checksum covers exactly the bytes taken.
    TSOutcome write(const void* data, std::uint32_t n) {
        if (n == 0)
            return TSOutcome::COMPLETE;
        if (n > limit - written)
            return TSOutcome::OUTPUT_LIMIT;
        const std::uint32_t taken = out.write(data, n);
        crc = tsCrc(crc, data, taken);
        written += taken;
        return taken == n ? TSOutcome::COMPLETE : TSOutcome::SHORT_WRITE;
    }

    TSOutput& out;
    const std::uint64_t limit;
    std::uint64_t written = 0;
    std::uint32_t crc = TSCRC_START;
};

// The two buffers of one decode.
struct Buffers {
    char* in = static_cast<char*>(std::malloc(EXTRACT_BUFFER_SIZE));
    char* out = static_cast<char*>(std::malloc(EXTRACT_BUFFER_SIZE));
    Buffers() = default;
    ~Buffers() {
        std::free(out);
        std::free(in);
    }
    Buffers(const Buffers&) = delete;
    Buffers& operator=(const Buffers&) = delete;
};

struct DecoderHolder {
    TSDecoder* decoder;
    ~DecoderHolder() { delete decoder; }
};

// Decodes one chunk of input completely: calls the decoder while it fills the output buffer
// or has input left, and writes out every piece. Gives COMPLETE with the decoder's last code
// in code, or the outcome that ends the file.
TSDecodeResult decodeChunk(const TSMethod& method, TSDecoder& decoder, Buffers& bufs,
                           std::uint32_t got, Counted& output, TSDecodeEvents& events, int& code,
                           std::uint32_t& left) {
    const char* next = bufs.in;
    left = got;
    std::uint32_t room = 0;
    do {
        char* at = bufs.out;
        room = EXTRACT_BUFFER_SIZE;
        const std::uint32_t before = left;
        code = decoder.step(next, left, at, room);
        if (code < 0)
            return decoderError(method, code);
        const std::uint32_t produced = EXTRACT_BUFFER_SIZE - room;
        const TSOutcome written = output.write(bufs.out, produced);
        if (written == TSOutcome::SHORT_WRITE && method.reportsShortWrite)
            events.shortWrite();
        if (written != TSOutcome::COMPLETE)
            return result(written);
        // A decoder that takes nothing and gives nothing while it has both would loop for
        // ever: the data are wrong.
        if (code != TSDECODE_END && produced == 0 && left == before && left != 0)
            return result(TSOutcome::NO_PROGRESS);
    } while (code != TSDECODE_END && (room == 0 || left != 0));
    return result(TSOutcome::COMPLETE);
}

} // namespace

int TSArchiveSource::read(void* buffer, std::uint32_t n) {
    if (remaining == 0)
        return 0;
    const std::uint32_t chunk = remaining < n ? remaining : n;
    const int got = reader ? reader->read(buffer, chunk) : rtRead(handle, buffer, chunk);
    if (got <= 0)
        return -1;
    remaining -= static_cast<std::uint32_t>(got);
    return got;
}

int TSMemorySource::read(void* buffer, std::uint32_t n) {
    const std::uint32_t chunk = remaining < n ? remaining : n;
    if (chunk == 0) // empty data may have no address at all
        return 0;
    std::memcpy(buffer, data, chunk);
    data += chunk;
    remaining -= chunk;
    return static_cast<int>(chunk);
}

std::uint32_t TSHandleOutput::write(const void* data, std::uint32_t n) {
    const int put = rtWrite(handle, data, n);
    return put > 0 ? static_cast<std::uint32_t>(put) : 0;
}

TSDecodeResult tsDecodeStream(const TSMethod& method, TSSource& in, TSOutput& out,
                              std::uint64_t limit, TSDecodeEvents& events, TSDecodeTotals& totals) {
    Buffers bufs;
    DecoderHolder holder{bufs.in && bufs.out ? method.createDecoder() : nullptr};
    if (!holder.decoder)
        return result(TSOutcome::NO_MEMORY);
    const int init = holder.decoder->start();
    if (init != 0)
        return decoderError(method, init);
    Counted output(out, limit);
    TSDecodeResult r = result(TSOutcome::COMPLETE);
    for (;;) {
        const int got = in.read(bufs.in, EXTRACT_BUFFER_SIZE);
        if (got < 0) {
            events.readFailed();
            r = result(TSOutcome::READ_FAILED);
            break;
        }
        events.progress(output.written);
        if (got == 0) {
            // Input used up before the stream's end: the stream is cut short.
            if (!holder.decoder->endsWithInput())
                r = result(TSOutcome::CUT_SHORT);
            break;
        }
        int code = TSDECODE_OK;
        std::uint32_t left = 0;
        r = decodeChunk(method, *holder.decoder, bufs, static_cast<std::uint32_t>(got), output,
                        events, code, left);
        if (!r.complete())
            break;
        if (code == TSDECODE_END) {
            totals.inputLeft = left != 0 || !in.exhausted();
            break;
        }
    }
    totals.written = output.written;
    totals.crc = output.crc;
    return r;
}

TSDecodeResult tsDecodeFile(const TSFileHeader& header, TSSource& in, TSOutput& out,
                            TSDecodeEvents& events, TSDecodeTotals* totalsOut) {
    const std::int32_t origSize = header.origSize;
    const std::uint32_t crc = header.crc;
    if (header.compSize < 0 || origSize < 0)
        return result(TSOutcome::BAD_SIZE);
    const TSMethod* method = tsFindMethod(header.method);
    if (!method)
        return result(TSOutcome::UNKNOWN_METHOD);
    TSDecodeTotals own;
    TSDecodeTotals& totals = totalsOut ? *totalsOut : own;
    const TSDecodeResult r =
        tsDecodeStream(*method, in, out, static_cast<std::uint64_t>(origSize), events, totals);
    if (!r.complete())
        return r;
    // Data behind the stream's end would leave the archive short of the next header.
    if (totals.inputLeft)
        return result(TSOutcome::PAST_END);
    return result(totals.crc == crc ? TSOutcome::COMPLETE : TSOutcome::CHECKSUM_MISMATCH);
}

namespace {

std::int32_t stopAt(TSWalkStop* stop, std::int32_t status, TSStopReason reason, std::int64_t offset,
                    std::int32_t file) {
    if (stop) {
        stop->status = status;
        stop->reason = reason;
        stop->offset = offset;
        stop->file = file;
    }
    return status;
}

// One attempt's decode reports its events to the handler as they come.
struct Attempt {
    TSReadAhead& reader;
    TSSink& sink;
    TSExtractHandler& handler;

    // One attempt at the file of header, whose data start at the reader's position.
    TSDecodeResult run(TSFileHeader& header, bool again, TSDecodeTotals& totals) {
        totals = TSDecodeTotals();
        if (header.origSize < 0)
            return result(TSOutcome::BAD_SIZE);
        const TSOutcome opened = sink.open(header, again);
        if (opened != TSOutcome::COMPLETE)
            return result(opened);
        TSArchiveSource source(reader, static_cast<std::uint32_t>(header.compSize.get()));
        const TSDecodeResult r = tsDecodeFile(header, source, sink.output(), handler, &totals);
        sink.close(header, r.outcome);
        return r;
    }
};

std::int32_t walkPackage(TSReadAhead& reader, const TSPackHeader& pack, TSSink& sink,
                         TSExtractHandler& handler, TSDecodeResult* lastResult, TSWalkStop* stop) {
    const std::int64_t first = static_cast<std::uint32_t>(pack.firstFileHeader.get());
    std::int64_t position = reader.seek(pack.firstFileHeader);
    if (position < 0)
        return stopAt(stop, TSARC_SEEK_FAILED, TSStopReason::SEEK_FAILED, first, 0);
    const std::int16_t count = pack.fileCount;
    Attempt attempt{reader, sink, handler};
    for (std::int16_t i = 0; i < count; ++i) {
        TSFileHeader fh;
        std::memset(&fh, 0, sizeof fh);
        const int got = reader.read(&fh, sizeof fh);
        if (got <= 0)
            return stopAt(stop, TSARC_READ_FAILED, TSStopReason::NO_HEADER, position, i);
        if (fh.magic != TSFILE_MAGIC) {
            handler.badMagic(fh);
            return stopAt(stop, TSARC_BAD_DATA, TSStopReason::BAD_MAGIC, position, i);
        }
        if (fh.compSize < 0)
            return stopAt(stop, TSARC_BAD_DATA, TSStopReason::NEGATIVE_SIZE, position, i);
        // The reads account for the position, so it needs no query of its own.
        const std::int64_t dataPos = position + got;
        // Taken before the handler sees the header, which it could change.
        const std::int64_t nextHeader = dataPos + fh.compSize;
        const std::int32_t action = tsNormalAction(handler.nextFile(fh, position));
        if (action == TSACT_CANCEL)
            return stopAt(stop, TSARC_OK, TSStopReason::NONE, -1, -1);
        bool complete = false;
        if (action == TSACT_EXTRACT) {
            TSDecodeTotals totals;
            for (bool again = false;; again = true) {
                const TSDecodeResult r = attempt.run(fh, again, totals);
                if (lastResult)
                    *lastResult = r;
                if (r.outcome == TSOutcome::UNKNOWN_METHOD) {
                    handler.fileDone(fh, r, totals);
                    return stopAt(stop, TSARC_UNKNOWN_METHOD, TSStopReason::UNKNOWN_METHOD,
                                  position, i);
                }
                complete = r.complete();
                if (complete || !handler.retry(fh, r)) {
                    handler.fileDone(fh, r, totals);
                    break;
                }
                if (reader.seek(dataPos) < 0)
                    return stopAt(stop, TSARC_SEEK_FAILED, TSStopReason::SEEK_FAILED, dataPos, i);
            }
        }
        // A decode that wrote the file whole read exactly its data and stands behind them.
        if (!complete && reader.seek(nextHeader) < 0)
            return stopAt(stop, TSARC_SEEK_FAILED, TSStopReason::SEEK_FAILED, nextHeader, i);
        position = nextHeader;
    }
    return stopAt(stop, TSARC_OK, TSStopReason::NONE, -1, -1);
}

} // namespace

std::int32_t tsNormalAction(std::int32_t answer) {
    if (answer == TSACT_CANCEL || answer == TSACT_EXTRACT || answer == TSACT_SKIP)
        return answer;
    return TSACT_SKIP;
}

std::int32_t tsExtractPackage(int handle, const TSPackHeader& pack, TSSink& sink,
                              TSExtractHandler& handler, TSDecodeResult* lastResult,
                              TSWalkStop* stop) {
    TSReadAhead reader(handle);
    const std::int32_t status = walkPackage(reader, pack, sink, handler, lastResult, stop);
    reader.settle();
    return status;
}

const char* tsStopReasonText(TSStopReason reason) {
    switch (reason) {
    case TSStopReason::NONE:
        return "";
    case TSStopReason::SEEK_FAILED:
        return "the archive cannot be positioned";
    case TSStopReason::NO_HEADER:
        return "the file ends before this file header";
    case TSStopReason::BAD_MAGIC:
        return "no file header here";
    case TSStopReason::NEGATIVE_SIZE:
        return "file header with a negative size";
    case TSStopReason::UNKNOWN_METHOD:
        return "a file of an unknown method stops the package";
    }
    return "";
}

const char* tsOutcomeName(TSOutcome outcome) {
    switch (outcome) {
    case TSOutcome::COMPLETE:
        return "complete";
    case TSOutcome::SHORT_WRITE:
        return "short write";
    case TSOutcome::READ_FAILED:
        return "archive read failed";
    case TSOutcome::CHECKSUM_MISMATCH:
        return "checksum mismatch";
    case TSOutcome::OUTPUT_LIMIT:
        return "decodes to more than its size";
    case TSOutcome::DECODER_ERROR:
        return "decoder error";
    case TSOutcome::CUT_SHORT:
        return "data cut short";
    case TSOutcome::PAST_END:
        return "data behind the stream's end";
    case TSOutcome::NO_PROGRESS:
        return "the decoder makes no progress";
    case TSOutcome::BAD_SIZE:
        return "negative size in its header";
    case TSOutcome::NO_MEMORY:
        return "out of memory";
    case TSOutcome::NAME_REFUSED:
        return "name refused";
    case TSOutcome::OPEN_FAILED:
        return "cannot create the file";
    case TSOutcome::EXISTS:
        return "exists";
    case TSOutcome::UNKNOWN_METHOD:
        return "unknown method";
    }
    return "unknown";
}

std::int16_t tsErrorValue(const TSMethod& method, const TSDecodeResult& r) {
    switch (r.outcome) {
    case TSOutcome::DECODER_ERROR:
        return static_cast<std::int16_t>(r.code);
    case TSOutcome::CUT_SHORT:
        return method.cutShortValue;
    case TSOutcome::PAST_END:
        return method.pastEndValue;
    case TSOutcome::NO_PROGRESS:
        return method.noProgressValue;
    default:
        return 0;
    }
}
