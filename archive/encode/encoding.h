// The builder's half of a method's row (see archive/method.h): its encoder, the worst case of
// what it encodes, and what it takes as a level. Only the builder links this half.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/method.h"

struct TSEncoding {
    const TSMethod& method; // the reader's half: id, name, decoder
    // Null when no memory is left. An encoder may be started again for each new stream, and
    // one that is kept for the next stream keeps the memory that a start would fetch again.
    TSEncoder* (*createEncoder)();
    // The most bytes that encoding n bytes can give.
    std::uint64_t (*worstCase)(std::uint64_t n);
    // The shortest stream the encoder makes: data no longer than that cannot shrink.
    std::uint64_t shortest;
    // What the level is called ("block size"), and its range; null: the method has none.
    const char* levelName;
    int minLevel, maxLevel;
    // The level to encode n bytes with in place of level: the least one whose stream holds the
    // same encoded data, so that a small input does not ask its decoder for a large block's
    // memory. Null: the level stays.
    int (*levelFor)(int level, std::uint64_t n);
};

// The encoding of the method id, or null when it has none.
const TSEncoding* tsFindEncoding(std::int16_t id);
// Every encoding, in the order of the method list: count of them in count.
const TSEncoding* const* tsEncodings(std::size_t& count);

// Failures of an encode that are no codes of the encoder's own.
constexpr int TSENCODE_NO_MEMORY = -10000;  // no encoder could be made
constexpr int TSENCODE_OVER_BOUND = -10001; // the stream grew past the method's worst case

// Encodes size bytes at data as one whole stream at level into out (which it replaces): 0, or
// the encoder's own negative code, or one of the two above.
int tsEncodeAll(const TSEncoding& encoding, int level, const void* data, std::size_t size,
                std::vector<std::uint8_t>& out);
