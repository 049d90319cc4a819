/*
 * Decodes one file's data from an open archive in pieces of at most CHUNK bytes and reports the
 * outcome as a FileResult. decodeFile checks the sizes, seeks the archive handle once and picks a
 * decoder by method; the decoder pulls chunks through Input, pushes decoded pieces through Output
 * to the sink, and compares the checksum only after the input has ended where the header says.
 * Reads rely on the handle's own position, so neither the sink nor the progress callback may move
 * it. describe turns a result into text.
 */
#include "tools/arcinspect/decoder.h"

#include <bzlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "archive/tsarchive.h"
#include "platform/rtfile.h"

namespace inspect {

namespace {

// Input::next reads up to this many bytes without looking at the size of the buffer it is given,
// so a buffer passed to it must hold at least CHUNK bytes.
constexpr std::uint32_t CHUNK = 65536;

std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v));
    return buf;
}

FileResult result(Outcome outcome, std::int64_t offset, const std::string& detail, int err = 0) {
    FileResult r;
    r.outcome = outcome;
    r.offset = offset;
    r.detail = detail;
    r.hostError = err;
    return r;
}

// The output side: hands bytes to the sink, counting and checksumming them, and never lets the
// file grow past the header's origSize, as the stub's decoders do not.
struct Output {
    Sink& sink;
    const std::uint32_t* table;
    std::uint64_t limit;
    std::uint32_t crc = TSCRC_START;
    std::uint64_t written = 0;

    enum Put { PUT, SHORT, OVER };

    Put put(const void* data, std::uint32_t n) {
        if (n == 0)
            return PUT;
        // The subtraction cannot wrap because written never passes limit. With limit 100 and
        // written 90, a piece of 11 bytes is refused whole, since 11 > 10, and the sink sees none
        // of it.
        if (n > limit - written)
            return OVER;
        if (!sink.write(data, n))
            return SHORT;
        crc = tsCrcUpdate(table, crc, data, n);
        written += n;
        return PUT;
    }
};

// The input side: the file's data in chunks, never past compSize.
struct Input {
    int handle;
    std::int64_t start;
    std::uint32_t size;
    std::uint32_t consumed = 0;
    int error = 0;
    bool ended = false; // the archive ended early

    // The next chunk's size: 0 when the data are used up or could not be read.
    std::uint32_t next(std::vector<char>& buf) {
        // 70000 bytes are asked for as 65536, then 4464, then 0. A short read is fine: consumed
        // grows by what came, and the next call asks for the rest.
        const std::uint32_t want = size - consumed < CHUNK ? size - consumed : CHUNK;
        if (want == 0)
            return 0;
        // A read that fails without setting errno then reports 0 instead of a stale error, and
        // describe adds no system message.
        errno = 0;
        const int got = rtRead(handle, buf.data(), want);
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            ended = got == 0;
            return 0;
        }
        consumed += static_cast<std::uint32_t>(got);
        return static_cast<std::uint32_t>(got);
    }
    std::int64_t at() const { return start + consumed; }
};

// Valid only after next gave 0 with consumed still below size; ended then tells the end of the
// archive from a failed read.
FileResult shortInput(const Input& in) {
    if (in.ended)
        return result(Outcome::TRUNCATED, in.at(),
                      "the file ends at offset " + std::to_string(in.at()) + ", " +
                          std::to_string(in.size - in.consumed) +
                          " bytes before the end of this file's data");
    return result(Outcome::READ_FAILED, in.at(), "the archive cannot be read", in.error);
}

// What a failed put means, at archive offset at.
FileResult putFailed(const Output& out, Output::Put why, std::int64_t at) {
    if (why == Output::OVER)
        return result(Outcome::DAMAGED, at,
                      "decodes to more than the header's " + std::to_string(out.limit) + " bytes");
    return result(Outcome::WRITE_FAILED, 0,
                  "cannot be written after " + std::to_string(out.written) +
                      " bytes (is the disk full?)",
                  out.sink.hostError());
}

FileResult checked(const Output& out, const TSFileHeader& h, std::int64_t dataPos) {
    // A mismatch shows only once everything is decoded, so it is reported at the start of the
    // data; by then the sink already has all the decoded bytes.
    if (out.crc != h.crc)
        return result(Outcome::DAMAGED, dataPos,
                      "checksum " + hex32(out.crc) + " where the header says " + hex32(h.crc));
    return FileResult();
}

FileResult decodeStored(Input& in, Output& out, const TSFileHeader& h, ProgressFn progress,
                        void* user) {
    std::vector<char> buf(CHUNK);
    while (in.consumed < in.size) {
        const std::uint32_t n = in.next(buf);
        if (n == 0)
            return shortInput(in);
        const Output::Put put = out.put(buf.data(), n);
        if (put != Output::PUT)
            return putFailed(out, put, in.at() - n);
        if (progress)
            progress(in.consumed, user);
    }
    return checked(out, h, in.start);
}

// Frees the decoder on every return path of decodeBzip2, but only if init succeeded. The zeroing
// matters too: init reads the allocator pointers, and null ones select libbz2's default allocator.
struct Stream {
    bz_stream s;
    bool started = false;
    Stream() { std::memset(&s, 0, sizeof s); }
    ~Stream() {
        if (started)
            BZ2_bzDecompressEnd(&s);
    }
};

FileResult decodeBzip2(Input& in, Output& out, const TSFileHeader& h, ProgressFn progress,
                       void* user) {
    std::vector<char> inBuf(CHUNK), outBuf(CHUNK);
    Stream st;
    if (BZ2_bzDecompressInit(&st.s, 0, 0) != BZ_OK)
        return result(Outcome::NO_MEMORY, in.start, "out of memory");
    st.started = true;
    int rc = BZ_OK;
    bool inputDone = false; // all of compSize read; the decoder may still hold output
    while (rc != BZ_STREAM_END) {
        if (st.s.avail_in == 0 && !inputDone) {
            const std::uint32_t n = in.next(inBuf);
            if (n == 0 && in.consumed < in.size)
                return shortInput(in);
            inputDone = n == 0;
            st.s.next_in = inBuf.data();
            st.s.avail_in = n;
        }
        st.s.next_out = outBuf.data();
        st.s.avail_out = CHUNK;
        rc = BZ2_bzDecompress(&st.s);
        // Where in the archive the decoder stood: what it took of the chunks read so far.
        const std::int64_t at = in.at() - st.s.avail_in;
        if (rc == BZ_MEM_ERROR)
            return result(Outcome::NO_MEMORY, at, "out of memory");
        if (rc != BZ_OK && rc != BZ_STREAM_END)
            return result(Outcome::DAMAGED, at,
                          rc == BZ_DATA_ERROR_MAGIC ? "no bzip2 stream header"
                                                    : "bzip2 data error " + std::to_string(rc));
        const std::uint32_t produced = CHUNK - st.s.avail_out;
        const Output::Put put = out.put(outBuf.data(), produced);
        if (put != Output::PUT)
            return putFailed(out, put, at);
        if (progress)
            progress(in.consumed, user);
        // With no input left, a call that yields neither output nor the end of the stream would
        // repeat forever. inputDone alone is no error, as one input chunk can fill outBuf many
        // times over.
        if (inputDone && produced == 0 && rc != BZ_STREAM_END)
            return result(Outcome::DAMAGED, in.at(),
                          "the bzip2 stream does not end within the file's data");
    }
    // Catches bytes left in inBuf as well as chunks never read, a second bzip2 stream included. If
    // compSize is 500 and the stream takes 480, avail_in is 20 and the offset is start + 480.
    if (st.s.avail_in != 0 || in.consumed < in.size)
        return result(Outcome::DAMAGED, in.at() - st.s.avail_in,
                      "data follow the end of the bzip2 stream");
    return checked(out, h, in.start);
}

} // namespace

FileResult decodeFile(const TSArchive& archive, const TSFileHeader& header, std::int64_t dataPos,
                      Sink& sink, ProgressFn progress, void* user) {
    const int handle = archive.archiveHandle;
    // Must come before the casts to unsigned below, where -1 would become 4294967295. The offset
    // is that of the file header, which lies directly in front of the data.
    if (header.compSize < 0 || header.origSize < 0)
        return result(Outcome::DAMAGED, dataPos - TSFILE_HEADER_SIZE,
                      "negative size in its header");
    if (rtSeek(handle, dataPos) < 0)
        return result(Outcome::READ_FAILED, dataPos, "the archive cannot be read", errno);
    Input in{handle, dataPos, static_cast<std::uint32_t>(header.compSize.get())};
    Output out{sink, archive.crcTable, static_cast<std::uint32_t>(header.origSize.get())};
    switch (header.method) {
    case 0:
        return decodeStored(in, out, header, progress, user);
    case 1:
        return decodeBzip2(in, out, header, progress, user);
    default:
        return result(Outcome::UNKNOWN_METHOD, dataPos,
                      "unknown method " + std::to_string(header.method.get()));
    }
}

std::string describe(const FileResult& r) {
    std::string text;
    switch (r.outcome) {
    case Outcome::OK:
        return "OK";
    case Outcome::TRUNCATED:
        text = "truncated: " + r.detail;
        break;
    case Outcome::DAMAGED:
        text = "damaged at offset " + std::to_string(r.offset) + ": " + r.detail;
        break;
    case Outcome::UNKNOWN_METHOD:
        text = r.detail;
        break;
    case Outcome::READ_FAILED:
        text = r.detail + " at offset " + std::to_string(r.offset);
        break;
    case Outcome::WRITE_FAILED:
        text = r.detail;
        break;
    case Outcome::NO_MEMORY:
        text = r.detail;
        break;
    }
    // A failed read gives, for instance, "the archive cannot be read at offset 1000 (Input/output
    // error)".
    if (r.hostError != 0)
        text += std::string(" (") + std::strerror(r.hostError) + ")";
    return text;
}

} // namespace inspect
