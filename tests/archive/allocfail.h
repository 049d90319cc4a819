// Fails a chosen heap allocation of the code under test: malloc and calloc of the statically
// linked libraries (through the linker's --wrap) and nothrow new (replaced here).
#pragma once

namespace allocfail {

// From now on the nth allocation (1-based) fails; 0 disarms.
void failNth(unsigned n);
// Whether the armed allocation has failed since failNth.
bool triggered();

} // namespace allocfail
