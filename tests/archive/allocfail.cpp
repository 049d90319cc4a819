/*
 * Counts the heap requests that reach the wrapped malloc and calloc and the nothrow new, and makes
 * a chosen one return null. Each entry point tallies the size first and then asks shouldFail, so a
 * refused request still counts in the totals. The counters are plain globals without locking, so
 * armed code must run on one thread.
 */
#include "tests/archive/allocfail.h"

#include <cstddef>
#include <new>

extern "C" void* __real_malloc(std::size_t n);
extern "C" void* __real_calloc(std::size_t count, std::size_t n);

namespace {

unsigned countdown = 0;
bool failed = false;
std::size_t largest = 0;
std::size_t total = 0;

void tally(std::size_t n) {
    if (n > largest)
        largest = n;
    total += n;
}

bool shouldFail() {
    if (countdown == 0)
        return false;
    // After failNth(2) the first request takes 2 to 1 and passes, the second reaches 0 and fails,
    // and later ones pass.
    if (--countdown != 0)
        return false;
    failed = true;
    return true;
}

} // namespace

namespace allocfail {

void failNth(unsigned n) {
    countdown = n;
    failed = false;
}

bool triggered() {
    return failed;
}

void resetTally() {
    largest = total = 0;
}

std::size_t largestRequest() {
    return largest;
}

std::size_t totalRequested() {
    return total;
}

} // namespace allocfail

extern "C" void* __wrap_malloc(std::size_t n) {
    tally(n);
    return shouldFail() ? nullptr : __real_malloc(n);
}

extern "C" void* __wrap_calloc(std::size_t count, std::size_t n) {
    tally(count * n);
    return shouldFail() ? nullptr : __real_calloc(count, n);
}

// The standard's nothrow new: the throwing new, with failure turned into null.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    tally(n);
    if (shouldFail())
        return nullptr;
    try {
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}
