// The two decoders of a file's data: the stored copy and the bzip2 stream. Both start with the
// archive at the file's first data byte and the output file freshly emptied, read exactly the
// header's compSize bytes, report progress, and checksum the bytes they write.
//
// Results: 0 when the file is complete and its checksum matches. Negative: a bzip2 code, also
// BZ_UNEXPECTED_EOF when the data end before the stream does and BZ_SEQUENCE_ERROR when data
// follow the stream's end. Positive, for both decoders:
//   1 DECODE_SHORT_WRITE  a write moved fewer bytes than given (the medium is full)
//   2 DECODE_READ_FAILED  a read of the archive failed or ended before the file's data did
//   3 DECODE_BAD_DATA     the bytes written do not match the header's crc, or a stream
//                         decodes to more than the header's origSize
//   4 DECODE_BAD_SIZE     the header's compSize is negative
//   5 DECODE_NO_MEMORY    a buffer could not be allocated
// Every non-zero result is a failed attempt for unpack, which then removes the file.
#include <bzlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive/tsarchive.h"
#include "platform/rtfile.h"

namespace {

enum : std::int16_t {
    DECODE_OK = 0,
    DECODE_SHORT_WRITE = 1,
    DECODE_READ_FAILED = 2,
    DECODE_BAD_DATA = 3,
    DECODE_BAD_SIZE = 4,
    DECODE_NO_MEMORY = 5,
};

// The output side shared by both decoders: writes, counts and checksums, and reports progress.
class Output {
  public:
    Output(TSArchive& a, TSFileHeader* h) : archive(a), header(h), crc(TSCRC_START) {}

    // True when all n bytes were written; the checksum covers exactly the bytes written.
    bool write(const void* data, std::uint32_t n) {
        const int put = rtWrite(archive.outputHandle, data, n);
        const std::uint32_t moved = put > 0 ? static_cast<std::uint32_t>(put) : 0;
        crc = tsCrcUpdate(archive.crcTable, crc, data, moved);
        written += moved;
        return moved == n;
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

    bool checksumMatches() const { return crc == header->crc; }
    std::uint64_t count() const { return written; }

  private:
    TSArchive& archive;
    TSFileHeader* header;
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
// Gives the last result of the library, or DECODE_SHORT_WRITE / DECODE_BAD_DATA.
int drainChunk(Bzip2Run& run, Output& output, std::int32_t origSize) {
    int rc = BZ_OK;
    while (run.stream.avail_in != 0) {
        rc = BZ2_bzDecompress(&run.stream);
        if (rc < 0)
            return rc;
        const std::uint32_t produced = EXTRACT_BUFFER_SIZE - run.stream.avail_out;
        if (produced != 0 && !output.write(run.out, produced))
            return DECODE_SHORT_WRITE;
        // A stream that decodes to more than the header says is not this file: stop before it
        // fills the medium.
        if (origSize >= 0 && output.count() > static_cast<std::uint64_t>(origSize))
            return DECODE_BAD_DATA;
        run.stream.next_out = run.out;
        run.stream.avail_out = EXTRACT_BUFFER_SIZE;
    }
    return rc;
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

} // namespace

std::int16_t TSArchive::extractStored(TSFileHeader* h) {
    if (h->compSize < 0)
        return DECODE_BAD_SIZE;
    Input input(archiveHandle, h->compSize);
    Output output(*this, h);
    output.progress();
    Buffer buffer;
    if (!buffer.data)
        return DECODE_NO_MEMORY;
    while (input.left() != 0) {
        const int got = input.next(buffer.data);
        if (got < 0) {
            output.report(TSCB_ARCHIVE_ERROR, 1);
            return DECODE_READ_FAILED;
        }
        if (!output.write(buffer.data, static_cast<std::uint32_t>(got))) {
            output.report(TSCB_FILE_ERROR, 1);
            return DECODE_SHORT_WRITE;
        }
        output.progress();
    }
    return output.checksumMatches() ? DECODE_OK : DECODE_BAD_DATA;
}

std::int16_t TSArchive::extractBzip2(TSFileHeader* h) {
    if (h->compSize < 0)
        return DECODE_BAD_SIZE;
    Bzip2Run run;
    if (!run.in || !run.out)
        return DECODE_NO_MEMORY;
    Input input(archiveHandle, h->compSize);
    Output output(*this, h);
    if (!refill(run, input, output))
        return DECODE_READ_FAILED;
    const int init = BZ2_bzDecompressInit(&run.stream, 0, 0);
    if (init != BZ_OK)
        return static_cast<std::int16_t>(init);
    run.started = true;
    run.stream.next_out = run.out;
    run.stream.avail_out = EXTRACT_BUFFER_SIZE;
    while (true) {
        output.progress();
        // Input used up before the stream's end: the file is truncated.
        if (run.stream.avail_in == 0)
            return BZ_UNEXPECTED_EOF;
        const int rc = drainChunk(run, output, h->origSize);
        if (rc != BZ_OK && rc != BZ_STREAM_END)
            return static_cast<std::int16_t>(rc);
        if (rc == BZ_STREAM_END)
            break;
        if (!refill(run, input, output))
            return DECODE_READ_FAILED;
    }
    // Data behind the stream's end in a later chunk are as wrong as in the same chunk, and
    // would leave the archive short of the next header.
    if (input.left() != 0)
        return BZ_SEQUENCE_ERROR;
    return output.checksumMatches() ? DECODE_OK : DECODE_BAD_DATA;
}

// libbz2 calls this on an inconsistency in its own state; there is no way to go on.
extern "C" __attribute__((visibility("default"), used)) void bz_internal_error(int /*errcode*/) {
    std::exit(98);
}
