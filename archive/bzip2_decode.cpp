// Method 1, the reader's half: one bzip2 stream, decoded in the library's normal memory mode
// with its own allocation. The library's codes are the decoder's own, and they are what the
// archive callback is handed: for a stream cut short the code the library's own reader gives
// (BZ_UNEXPECTED_EOF), for data behind its end the one it gives to a call after the end
// (BZ_SEQUENCE_ERROR), for a decoder stuck on its data BZ_DATA_ERROR.
#include <bzlib.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "archive/method.h"

namespace {

class Bzip2Decoder : public TSDecoder {
  public:
    Bzip2Decoder() { std::memset(&stream, 0, sizeof stream); }
    ~Bzip2Decoder() override {
        if (started)
            BZ2_bzDecompressEnd(&stream);
    }
    Bzip2Decoder(const Bzip2Decoder&) = delete;
    Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

    int start() override {
        const int rc = BZ2_bzDecompressInit(&stream, 0, 0);
        started = rc == BZ_OK;
        return rc;
    }
    int step(const char*& in, std::uint32_t& inLen, char*& out, std::uint32_t& outLen) override {
        stream.next_in = const_cast<char*>(in);
        stream.avail_in = inLen;
        stream.next_out = out;
        stream.avail_out = outLen;
        const int rc = BZ2_bzDecompress(&stream);
        in = stream.next_in;
        inLen = stream.avail_in;
        out = stream.next_out;
        outLen = stream.avail_out;
        if (rc == BZ_STREAM_END)
            return TSDECODE_END;
        return rc == BZ_OK ? TSDECODE_OK : rc;
    }
    bool endsWithInput() const override { return false; }

  private:
    bz_stream stream;
    bool started = false;
};

TSDecoder* create() {
    return new (std::nothrow) Bzip2Decoder();
}

const char* codeText(int code) {
    return code == BZ_DATA_ERROR_MAGIC ? "no bzip2 stream header"
           : code == BZ_MEM_ERROR      ? "out of memory"
                                       : nullptr;
}

} // namespace

const TSMethod TS_BZIP2_DECODING = {
    TSMETHOD_BZIP2,    "bzip2",           create,       false, codeText, BZ_MEM_ERROR,
    BZ_UNEXPECTED_EOF, BZ_SEQUENCE_ERROR, BZ_DATA_ERROR};

// libbz2 calls this on an inconsistency in its own state; there is no way to go on.
extern "C" void bz_internal_error(int /*errcode*/) {
    std::exit(98);
}
