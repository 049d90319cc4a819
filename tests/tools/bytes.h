// Reading the builder's output independently of the archive reader: little-endian fields at
// offsets, text fields, and bzip2 decompression through libbz2.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/bytes.h"
#include "tools/arcbuild/arcbuild.h"

namespace arctest {

using arcbuild::Bytes;

std::uint16_t le16(const Bytes& b, std::size_t at);
std::uint32_t le32(const Bytes& b, std::size_t at);
inline std::int16_t s16(const Bytes& b, std::size_t at) {
    return std::int16_t(le16(b, at));
}
inline std::int32_t s32(const Bytes& b, std::size_t at) {
    return std::int32_t(le32(b, at));
}

// The text of a zero-terminated field; padded is set to whether every byte behind the
// terminator is zero (false too when the field has no terminator).
std::string text(const Bytes& b, std::size_t at, std::size_t width, bool* padded);

bool allZero(const Bytes& b, std::size_t from, std::size_t to);

// Decompresses one bzip2 stream of b[at, at + n) expecting exactly size bytes out.
bool bunzip(const Bytes& b, std::size_t at, std::size_t n, std::size_t size, Bytes& out);

// A bit-at-a-time form of the archive checksum, to check the table-driven one against.
std::uint32_t bitwiseChecksum(const Bytes& data);

using testsupport::bytesOf;

// The smallest package a tool can work on: package 1 "App" holding a.txt ("alpha\n").
Bytes smallArchive();
// Deterministic pseudo-random bytes (incompressible enough for size tests).
using testsupport::noise;

} // namespace arctest
