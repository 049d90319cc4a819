// The builder's table of methods, made from the one list of them, and the encoding of a whole
// buffer.
#include "archive/encode/encoding.h"

#include <memory>

namespace {

// Finds a method's encoder by its id and runs it over a whole buffer in memory. TS_METHODS expands
// to one row pointer per method, which the lookup searches in turn, giving null for an unknown id.
#define TS_ENCODING_ROW(NAME) &TS_##NAME##_ENCODING,
const TSEncoding* const ENCODINGS[] = {TS_METHODS(TS_ENCODING_ROW)};
#undef TS_ENCODING_ROW

} // namespace

const TSEncoding* tsFindEncoding(std::int16_t id) {
    for (const TSEncoding* e : ENCODINGS)
        if (e->method.id == id)
            return e;
    return nullptr;
}

const TSEncoding* const* tsEncodings(std::size_t& count) {
    count = sizeof ENCODINGS / sizeof ENCODINGS[0];
    return ENCODINGS;
}

int tsEncodeAll(const TSEncoding& encoding, int level, const void* data, std::size_t size,
                std::vector<std::uint8_t>& out) {
    const std::unique_ptr<TSEncoder> encoder(encoding.createEncoder());
    if (!encoder)
        return TSENCODE_NO_MEMORY;
    const int started = encoder->start(level);
    if (started != 0)
        return started;
    out.assign(encoding.worstCase(size), 0);
    const char* in = static_cast<const char*>(data);
    std::uint32_t inLen = static_cast<std::uint32_t>(size);
    char* at = reinterpret_cast<char*>(out.data());
    std::uint32_t room = static_cast<std::uint32_t>(out.size());
    for (;;) {
        const int rc = encoder->step(in, inLen, at, room, true);
        if (rc < 0)
            return rc;
        if (rc == TSENCODE_END)
            break;
        // Tested after TSENCODE_END, so a stream that fills the bound exactly still succeeds: 10
        // stored bytes leave room at 0 and end in the same step.
        if (room == 0)
            return TSENCODE_OVER_BOUND;
    }
    // room counts the bytes left unused, so the size less room is the length written.
    out.resize(out.size() - room);
    return 0;
}
