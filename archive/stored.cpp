// Method 0, the reader's half: the bytes as they stand. The copy ends where its input ends and
// cannot fail on its own.
#include <cstring>
#include <new>

#include "archive/method.h"

namespace {

class StoredDecoder : public TSDecoder {
  public:
    int start() override { return 0; }
    int step(const char*& in, std::uint32_t& inLen, char*& out, std::uint32_t& outLen) override {
        tsCopyStep(in, inLen, out, outLen);
        return TSDECODE_OK;
    }
    bool endsWithInput() const override { return true; }
};

TSDecoder* create() {
    return new (std::nothrow) StoredDecoder();
}

const char* noText(int) {
    return nullptr;
}

} // namespace

void tsCopyStep(const char*& in, std::uint32_t& inLen, char*& out, std::uint32_t& outLen) {
    const std::uint32_t n = inLen < outLen ? inLen : outLen;
    if (n != 0)
        std::memcpy(out, in, n);
    in += n;
    inLen -= n;
    out += n;
    outLen -= n;
}

const TSMethod TS_STORED_DECODING = {TSMETHOD_STORED, "stored", create, true, noText, 0, 0, 0, 0};
