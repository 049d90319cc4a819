// The two decoders of a file's data: the stored copy and the bzip2 stream. Both start with the
// archive at the file's first data byte and the output file freshly emptied, read exactly the
// header's compSize bytes, report progress, and checksum the bytes they write.
//
// Both give a TSDecodeResult; every outcome but COMPLETE is a failed attempt for unpack, which
// then removes the file. Beyond the reports of the callback protocol:
// - A negative origSize or compSize is a damaged header: BAD_SIZE before anything is written.
// - The output never grows past origSize: a piece that would pass it is not written, and the
//   attempt ends with OUTPUT_LIMIT (a stream that claims less than it decodes to).
// - A stream whose data end before it does, or that is followed by more data, fails with the
//   code bzip2 has for each (BZ_UNEXPECTED_EOF, BZ_SEQUENCE_ERROR).
// - A stored copy stops at its first short write (SHORT_WRITE), after the report.
#include <bzlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive/tsarchive.h"
#include "platform/rtfile.h"

namespace {

TSDecodeResult result(TSOutcome outcome) {
    return {outcome, 0};
}

TSDecodeResult bzip2Error(int code) {
    return {TSOutcome::BZIP2_ERROR, code};
}

// The output side shared by both decoders: writes, counts and checksums, and reports progress.
class Output {
  public:
    // The header's origSize must not be negative; it is taken now, so that a callback that
    // changes the header cannot move the limit.
    Output(TSArchive& a, TSFileHeader* h)
        : archive(a), header(h), limit(static_cast<std::uint32_t>(h->origSize.get())),
          crc(TSCRC_START) {}

    // Writes n bytes: COMPLETE when all were written, SHORT_WRITE when fewer, OUTPUT_LIMIT
    // (with nothing written) when they would take the file past origSize. The checksum covers
    // exactly the bytes written.
    TSOutcome write(const void* data, std::uint32_t n) {
        if (n > limit - written)
            return TSOutcome::OUTPUT_LIMIT;
        const int put = rtWrite(archive.outputHandle, data, n);
        const std::uint32_t moved = put > 0 ? static_cast<std::uint32_t>(put) : 0;
        crc = tsCrcUpdate(archive.crcTable, crc, data, moved);
        written += moved;
        return moved == n ? TSOutcome::COMPLETE : TSOutcome::SHORT_WRITE;
    }

    // The share of origSize written so far; the count of bytes written is the output file's
    // position, as the file started empty.
    void progress() {
        if (!archive.callback)
            return;
        const std::int32_t done =
            written > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(written);
        archive.callback(TSCB_PROGRESS, TSArchive::percentage(done, header->origSize), header,
                         archive.callbackUser);
    }

    void report(std::int16_t mode, std::int16_t value) {
        if (archive.callback)
            archive.callback(mode, value, header, archive.callbackUser);
    }

    TSDecodeResult finish() const {
        return result(crc == header->crc ? TSOutcome::COMPLETE : TSOutcome::CHECKSUM_MISMATCH);
    }

  private:
    TSArchive& archive;
    TSFileHeader* header;
    std::uint64_t limit;
    std::uint32_t crc;
    std::uint64_t written = 0;
};

// The input side: reads the file's data in chunks of at most EXTRACT_BUFFER_SIZE bytes and
// never past compSize.
class Input {
  public:
    Input(int handle, std::int32_t compSize)
        : handle(handle), remaining(static_cast<std::uint32_t>(compSize)) {}

    // Reads the next chunk into buffer: its size, 0 when the data are used up, -1 when a read
    // failed or the archive ended early.
    int next(void* buffer) {
        if (remaining == 0)
            return 0;
        const std::uint32_t chunk =
            remaining < EXTRACT_BUFFER_SIZE ? remaining : EXTRACT_BUFFER_SIZE;
        const int got = rtRead(handle, buffer, chunk);
        if (got <= 0)
            return -1;
        remaining -= static_cast<std::uint32_t>(got);
        return got;
    }
    std::uint32_t left() const { return remaining; }

  private:
    int handle;
    std::uint32_t remaining;
};

// Owns the buffers and the stream of one bzip2 run, so that every path out ends the stream
// and frees both buffers.
struct Bzip2Run {
    bz_stream stream;
    bool started = false;
    char* in = static_cast<char*>(std::malloc(EXTRACT_BUFFER_SIZE));
    char* out = static_cast<char*>(std::malloc(EXTRACT_BUFFER_SIZE));

    Bzip2Run() { std::memset(&stream, 0, sizeof(stream)); } // null bzalloc, bzfree, opaque
    ~Bzip2Run() {
        if (started)
            BZ2_bzDecompressEnd(&stream);
        std::free(out);
        std::free(in);
    }
    Bzip2Run(const Bzip2Run&) = delete;
    Bzip2Run& operator=(const Bzip2Run&) = delete;
};

struct Buffer {
    char* data = static_cast<char*>(std::malloc(EXTRACT_BUFFER_SIZE));
    ~Buffer() { std::free(data); }
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
};

// Decompresses the chunk in the stream's input completely, writing out every piece produced.
// Gives COMPLETE with the library's last code in libraryCode, or the outcome that ends the file.
TSDecodeResult drainChunk(Bzip2Run& run, Output& output, int& libraryCode) {
    libraryCode = BZ_OK;
    while (run.stream.avail_in != 0) {
        libraryCode = BZ2_bzDecompress(&run.stream);
        if (libraryCode < 0)
            return bzip2Error(libraryCode);
        const std::uint32_t produced = EXTRACT_BUFFER_SIZE - run.stream.avail_out;
        if (produced != 0) {
            const TSOutcome written = output.write(run.out, produced);
            if (written != TSOutcome::COMPLETE)
                return result(written);
        }
        run.stream.next_out = run.out;
        run.stream.avail_out = EXTRACT_BUFFER_SIZE;
    }
    return result(TSOutcome::COMPLETE);
}

// Fills the stream's input with the next chunk; false after a failed read (reported).
bool refill(Bzip2Run& run, Input& input, Output& output) {
    const int got = input.next(run.in);
    if (got < 0) {
        output.report(TSCB_ARCHIVE_ERROR, 1);
        return false;
    }
    run.stream.next_in = run.in;
    run.stream.avail_in = static_cast<unsigned>(got);
    return true;
}

bool badSizes(const TSFileHeader* h) {
    return h->compSize < 0 || h->origSize < 0;
}

} // namespace

TSDecodeResult TSArchive::extractStored(TSFileHeader* h) {
    if (badSizes(h))
        return result(TSOutcome::BAD_SIZE);
    Input input(archiveHandle, h->compSize);
    Output output(*this, h);
    output.progress();
    Buffer buffer;
    if (!buffer.data)
        return result(TSOutcome::NO_MEMORY);
    while (input.left() != 0) {
        const int got = input.next(buffer.data);
        if (got < 0) {
            output.report(TSCB_ARCHIVE_ERROR, 1);
            return result(TSOutcome::READ_FAILED);
        }
        const TSOutcome written = output.write(buffer.data, static_cast<std::uint32_t>(got));
        if (written == TSOutcome::SHORT_WRITE)
            output.report(TSCB_FILE_ERROR, 1);
        if (written != TSOutcome::COMPLETE)
            return result(written);
        output.progress();
    }
    return output.finish();
}

TSDecodeResult TSArchive::extractBzip2(TSFileHeader* h) {
    if (badSizes(h))
        return result(TSOutcome::BAD_SIZE);
    Bzip2Run run;
    if (!run.in || !run.out)
        return result(TSOutcome::NO_MEMORY);
    Input input(archiveHandle, h->compSize);
    Output output(*this, h);
    if (!refill(run, input, output))
        return result(TSOutcome::READ_FAILED);
    const int init = BZ2_bzDecompressInit(&run.stream, 0, 0);
    if (init != BZ_OK)
        return bzip2Error(init);
    run.started = true;
    run.stream.next_out = run.out;
    run.stream.avail_out = EXTRACT_BUFFER_SIZE;
    while (true) {
        output.progress();
        // Input used up before the stream's end: the file is truncated.
        if (run.stream.avail_in == 0)
            return bzip2Error(BZ_UNEXPECTED_EOF);
        int code = BZ_OK;
        const TSDecodeResult drained = drainChunk(run, output, code);
        if (!drained.complete())
            return drained;
        if (code == BZ_STREAM_END)
            break;
        if (!refill(run, input, output))
            return result(TSOutcome::READ_FAILED);
    }
    // Data behind the stream's end in a later chunk are as wrong as in the same chunk, and
    // would leave the archive short of the next header.
    if (input.left() != 0)
        return bzip2Error(BZ_SEQUENCE_ERROR);
    return output.finish();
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
    case TSOutcome::BZIP2_ERROR:
        return "bzip2 error";
    case TSOutcome::BAD_SIZE:
        return "negative size in its header";
    case TSOutcome::NO_MEMORY:
        return "out of memory";
    case TSOutcome::NAME_REFUSED:
        return "name refused";
    case TSOutcome::OPEN_FAILED:
        return "cannot create the file";
    }
    return "unknown";
}

// libbz2 calls this on an inconsistency in its own state; there is no way to go on.
extern "C" void bz_internal_error(int /*errcode*/) {
    std::exit(98);
}
