// Method 0, the builder's half: the bytes as they stand.
#include <new>

#include "archive/encode/encoding.h"

namespace {

// Copies the input unchanged and keeps no state between steps; the stream ends once finish is set
// and tsCopyStep has used up the input.
class StoredEncoder : public TSEncoder {
  public:
    int start(int) override { return 0; }
    int step(const char*& in, std::uint32_t& inLen, char*& out, std::uint32_t& outLen,
             bool finish) override {
        tsCopyStep(in, inLen, out, outLen);
        return finish && inLen == 0 ? TSENCODE_END : TSENCODE_OK;
    }
};

TSEncoder* create() {
    return new (std::nothrow) StoredEncoder();
}

// A copy never grows, so n bytes of room suffice.
std::uint64_t sameSize(std::uint64_t n) {
    return n;
}

} // namespace

const TSEncoding TS_STORED_ENCODING = {
    TS_STORED_DECODING, create, sameSize, 0, nullptr, 0, 0, nullptr};
