// A method of file data is one row: its id and name, its decoder, its encoder, the worst case
// of what it encodes and how its failures read. The row has two halves, so that a program
// that only reads links no encoder: TS_<NAME>_DECODING, the reader's half (the TSMethod
// below, with the decoder, in the archive library), and TS_<NAME>_ENCODING, the builder's half
// (archive/encode/encoding.h, in archive_encode). TS_METHODS names every method once; the
// reader's table and the builder's are both made from it.
//
// The decode loop (pipeline.h) knows nothing of any method: it reports a decoder's failure
// with the decoder's own code, and its own findings (data cut short, data behind the stream's
// end, a decoder that makes no progress) as outcomes of their own; the row says how each reads
// and what the archive callback is handed for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/records.h"

// Every method, by the name of its row.
#define TS_METHODS(ROW) ROW(STORED) ROW(BZIP2)

// What a step of a decoder or an encoder gives besides a negative code of its own.
constexpr int TSDECODE_OK = 0;
constexpr int TSDECODE_END = 1;
constexpr int TSENCODE_OK = 0;
constexpr int TSENCODE_END = 1;

// The decoder of one method, for one stream: created per file, fed chunk by chunk.
class TSDecoder {
  public:
    virtual ~TSDecoder() = default;
    // 0, or the decoder's own negative code when the stream cannot be started.
    virtual int start() = 0;
    // Decodes from in (inLen bytes) into out (outLen bytes of room) and moves both on past
    // what it used: TSDECODE_OK, TSDECODE_END once the stream is complete, or a negative code.
    virtual int step(const char*& in, std::uint32_t& inLen, char*& out, std::uint32_t& outLen) = 0;
    // True when the stream ends where its input ends (there is no end marker).
    virtual bool endsWithInput() const = 0;
};

// The encoder of one method, for one stream, fed chunk by chunk.
class TSEncoder {
  public:
    virtual ~TSEncoder() = default;
    // 0, or the encoder's own negative code when the stream cannot be started at level.
    virtual int start(int level) = 0;
    // Encodes from in into out and moves both on past what it used; finish: in holds the last
    // of the data, and the stream is to be ended. TSENCODE_OK, TSENCODE_END once the stream is
    // complete (after finish), or a negative code.
    virtual int step(const char*& in, std::uint32_t& inLen, char*& out, std::uint32_t& outLen,
                     bool finish) = 0;
};

// Moves min(inLen, outLen) bytes from in to out and both on past them: the stored method's
// step, both ways.
void tsCopyStep(const char*& in, std::uint32_t& inLen, char*& out, std::uint32_t& outLen);

// The reader's half of a method's row.
struct TSMethod {
    std::int16_t id;
    const char* name;
    TSDecoder* (*createDecoder)(); // null when no memory is left
    // The decoder reports a short write before it fails (the stored copy does; the callback
    // protocol has a report for it there only).
    bool reportsShortWrite;
    // The words for one of the decoder's own negative codes, or null when it has none.
    const char* (*codeText)(int code);
    // The decoder's own code for memory that ran out; 0 when it has none.
    int memoryCode;
    // What the archive callback is handed for data that end before the stream does, for data
    // behind the stream's end, and for a decoder that makes no progress. A failure of the
    // decoder itself hands on the decoder's own code.
    std::int16_t cutShortValue, pastEndValue, noProgressValue;
};

struct TSEncoding;

#define TS_DECLARE_METHOD(NAME)                                                                    \
    extern const TSMethod TS_##NAME##_DECODING;                                                    \
    extern const TSEncoding TS_##NAME##_ENCODING;
TS_METHODS(TS_DECLARE_METHOD)
#undef TS_DECLARE_METHOD

// The method of id, or null for a method no decoder exists for.
const TSMethod* tsFindMethod(std::int16_t id);
// The method's name, or "method ?" for an unknown one.
const char* tsMethodName(std::int16_t id);
