// Fails a chosen heap allocation of the code under test: malloc and calloc of the statically
// linked libraries (through the linker's --wrap) and nothrow new (replaced here).
#pragma once

#include <cstddef>

namespace allocfail {

// From now on the nth allocation (1-based) fails; 0 disarms.
void failNth(unsigned n);
// Whether the armed allocation has failed since failNth.
bool triggered();

// What the code under test asked of the heap since the last resetTally: the largest single
// request and the sum of all requests (frees not subtracted), in bytes.
void resetTally();
std::size_t largestRequest();
std::size_t totalRequested();

} // namespace allocfail
