// The test data generators: pseudo-random bytes, the same for the same length and seed on every
// run and host, that no compressor can shrink; numbered lines of text that compress well; and
// the bytes of a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed = 1);

// n bytes of lines "line N of the sample text\r\n", N the line's number times step modulo
// 100003: bzip2 shrinks them well, yet has every block to work on.
std::string sampleLines(std::size_t n, std::uint32_t step = 7);

// The bytes of a text.
std::vector<std::uint8_t> bytesOf(const std::string& text);

} // namespace testsupport
