/*
 * Stands between the code under test and the platform's file calls and C heap, counting calls and
 * allocations separately so that a chosen one of either can fail. A test calls arm, runs the code,
 * calls disarm and then reads the counters, which disarm leaves as they are. While armed, each
 * wrapped file call is logged before its outcome is decided. Allocations made inside the real
 * backend are kept out of the numbering, so allocation numbers refer to the code under test alone.
 */
#include "tests/exeprobe/faultplatform.h"

#include <cstdlib>

#include "tests/doubles/wrap.h"

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void __real_free(void* p);
}

namespace faults {
namespace {

bool armed = false;
int callNumber = 0, failCallAt = 0;
int allocNumber = 0, failAllocAt = 0;
int handles = 0;
ULONG openFlags = 0;
std::vector<Record> log;
bool inBackend = false; // the backend's own allocations are neither failed nor counted

// Pointers handed out while armed; a fixed table so that tracking never allocates.
constexpr int MAX_TRACKED = 64;
void* tracked[MAX_TRACKED];
int trackedCount = 0;

bool failsNow(Call call, ULONG arg) {
    if (!armed)
        return false;
    log.push_back({call, arg});
    // Counting starts at 1, so a failCallAt of 0 never matches. Call number k is entry k - 1 of
    // the log.
    return ++callNumber == failCallAt;
}

bool allocFailsNow() {
    // The order of the tests matters: the counter advances only when armed and outside the
    // backend.
    return armed && !inBackend && ++allocNumber == failAllocAt;
}

void track(void* p) {
    if (armed && !inBackend && p && trackedCount < MAX_TRACKED)
        tracked[trackedCount++] = p;
}

void untrack(void* p) {
    for (int i = 0; i < trackedCount; ++i)
        if (tracked[i] == p) {
            // The last entry fills the gap, as order is irrelevant: freeing A from A, B, C leaves
            // C, B. Unknown pointers, such as those from before arm, change nothing.
            tracked[i] = tracked[--trackedCount];
            return;
        }
}

} // namespace

void arm(int failCall, int failAlloc) {
    log.clear();
    // Reserved before armed is set, so logging up to 64 calls allocates nothing during the run.
    log.reserve(64);
    callNumber = allocNumber = 0;
    failCallAt = failCall;
    failAllocAt = failAlloc;
    trackedCount = 0;
    handles = 0;
    armed = true;
}

void disarm() {
    armed = false;
}

const std::vector<Record>& calls() {
    return log;
}
ULONG lastOpenFlags() {
    return openFlags;
}
int openHandles() {
    return handles;
}
int liveAllocations() {
    return trackedCount;
}
int allocationsMade() {
    return allocNumber;
}

} // namespace faults

using namespace faults;

namespace {

// Runs a call of the real backend with allocation tracking off.
template <typename Call> APIRET backend(Call call) {
    // Calls must not nest: an inner one would clear the flag while the outer is still running.
    inBackend = true;
    const APIRET rc = call();
    inBackend = false;
    return rc;
}

} // namespace

OS2_DOUBLE(DosOpen);
APIRET __wrap_DosOpen(PCSZ name, HFILE* phf, ULONG* action, ULONG cbFile, ULONG attribute,
                      ULONG flags, ULONG mode, PVOID eaop) {
    // Kept even when the open is made to fail or nothing is armed.
    openFlags = flags;
    if (failsNow(Call::Open, mode))
        return OPEN_FAILURE;
    const APIRET rc = backend(
        [&] { return __real_DosOpen(name, phf, action, cbFile, attribute, flags, mode, eaop); });
    if (rc == NO_ERROR)
        ++handles;
    return rc;
}

OS2_DOUBLE(DosSetFilePtr);
APIRET __wrap_DosSetFilePtr(HFILE hf, LONG ib, ULONG method, ULONG* actual) {
    if (failsNow(Call::Seek, method))
        return SEEK_FAILURE;
    return backend([&] { return __real_DosSetFilePtr(hf, ib, method, actual); });
}

OS2_DOUBLE(DosRead);
APIRET __wrap_DosRead(HFILE hf, PVOID buffer, ULONG n, ULONG* got) {
    if (failsNow(Call::Read, n))
        return READ_FAILURE;
    return backend([&] { return __real_DosRead(hf, buffer, n, got); });
}

// A failing close still gives the handle back, as the handle is gone either way.
OS2_DOUBLE(DosClose);
APIRET __wrap_DosClose(HFILE hf) {
    const bool fail = failsNow(Call::Close, 0);
    const APIRET rc = backend([&] { return __real_DosClose(hf); });
    if (rc == NO_ERROR)
        --handles;
    return fail ? CLOSE_FAILURE : rc;
}

extern "C" {

void* __wrap_malloc(std::size_t size) {
    if (allocFailsNow())
        return nullptr;
    void* p = __real_malloc(size);
    track(p);
    return p;
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
    if (allocFailsNow())
        return nullptr;
    void* p = __real_calloc(count, size);
    track(p);
    return p;
}

void __wrap_free(void* p) {
    if (p)
        untrack(p);
    __real_free(p);
}

} // extern "C"
