/*
 * Generates repeatable test data from a length and a seed or step.
 */
#include "tests/support/bytes.h"

namespace testsupport {

// A xorshift sequence, whose top byte is taken for each output byte.
std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> b(n);
    // The + 1 makes seed 0 start at 1; from 0, xorshift yields only zeros.
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = static_cast<std::uint8_t>(x >> 24);
    }
    return b;
}

std::string sampleLines(std::size_t n, std::uint32_t step) {
    std::string text;
    for (std::uint32_t i = 0; text.size() < n; ++i) {
        // With step 7, i = 14287 gives 100009 % 100003 = 6.
        text += "line " + std::to_string(i * step % 100003u) + " of the sample text\r\n";
    }
    // Cuts the overshoot, possibly in mid-line.
    text.resize(n);
    return text;
}

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

} // namespace testsupport
