// The test data generator: pseudo-random bytes, the same for the same length and seed on every
// run and host, that no compressor can shrink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed = 1);

} // namespace testsupport
