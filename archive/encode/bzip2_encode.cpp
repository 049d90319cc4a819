// Method 1, the builder's half: one bzip2 stream, with the block size (1..9, in 100 KB) as the
// level and the library's default work factor.
#include <bzlib.h>

#include <cstring>
#include <new>

#include "archive/encode/encoding.h"

namespace {

class Bzip2Encoder : public TSEncoder {
  public:
    Bzip2Encoder() { std::memset(&stream, 0, sizeof stream); }
    ~Bzip2Encoder() override {
        if (started)
            BZ2_bzCompressEnd(&stream);
    }
    Bzip2Encoder(const Bzip2Encoder&) = delete;
    Bzip2Encoder& operator=(const Bzip2Encoder&) = delete;

    int start(int level) override {
        const int rc = BZ2_bzCompressInit(&stream, level, 0, 0);
        started = rc == BZ_OK;
        return rc;
    }
    int step(const char*& in, std::uint32_t& inLen, char*& out, std::uint32_t& outLen,
             bool finish) override {
        stream.next_in = const_cast<char*>(in);
        stream.avail_in = inLen;
        stream.next_out = out;
        stream.avail_out = outLen;
        const int rc = BZ2_bzCompress(&stream, finish ? BZ_FINISH : BZ_RUN);
        in = stream.next_in;
        inLen = stream.avail_in;
        out = stream.next_out;
        outLen = stream.avail_out;
        if (rc == BZ_STREAM_END)
            return TSENCODE_END;
        return rc == BZ_RUN_OK || rc == BZ_FINISH_OK ? TSENCODE_OK : rc;
    }

  private:
    bz_stream stream;
    bool started = false;
};

TSEncoder* create() {
    return new (std::nothrow) Bzip2Encoder();
}

// The library's documented worst case for one stream: 1% larger plus 600 bytes.
std::uint64_t bound(std::uint64_t n) {
    return n + n / 100 + 600;
}

// Its 4-byte header and the 10-byte end marker with the checksum.
constexpr std::uint64_t SHORTEST_STREAM = 14;

} // namespace

const TSEncoding TS_BZIP2_ENCODING = {TS_BZIP2_DECODING, create, bound, SHORTEST_STREAM,
                                      "block size",      1,      9};
