#include "tests/exeprobe/faultplatform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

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

// Pointers handed out while armed; a fixed table so that tracking never allocates.
constexpr int MAX_TRACKED = 64;
void* tracked[MAX_TRACKED];
int trackedCount = 0;

bool failsNow(Call call, ULONG arg) {
    if (!armed)
        return false;
    log.push_back({call, arg});
    return ++callNumber == failCallAt;
}

bool allocFailsNow() {
    return armed && ++allocNumber == failAllocAt;
}

void track(void* p) {
    if (armed && p && trackedCount < MAX_TRACKED)
        tracked[trackedCount++] = p;
}

void untrack(void* p) {
    for (int i = 0; i < trackedCount; ++i)
        if (tracked[i] == p) {
            tracked[i] = tracked[--trackedCount];
            return;
        }
}

} // namespace

void arm(int failCall, int failAlloc) {
    log.clear();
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

// Handles are host descriptors plus one, so that 0 never names a file.
APIRET DosOpen(PCSZ name, HFILE* phf, ULONG* action, ULONG, ULONG, ULONG flags, ULONG mode, PVOID) {
    openFlags = flags;
    if (failsNow(Call::Open, mode))
        return OPEN_FAILURE;
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ERROR_FILE_NOT_FOUND;
    ++handles;
    *phf = static_cast<HFILE>(fd + 1);
    *action = 1;
    return NO_ERROR;
}

APIRET DosSetFilePtr(HFILE hf, LONG ib, ULONG method, ULONG* actual) {
    if (failsNow(Call::Seek, method))
        return SEEK_FAILURE;
    off_t at = ::lseek(static_cast<int>(hf) - 1, ib, SEEK_SET);
    if (at < 0)
        return ERROR_NEGATIVE_SEEK;
    *actual = static_cast<ULONG>(at);
    return NO_ERROR;
}

APIRET DosRead(HFILE hf, PVOID buffer, ULONG n, ULONG* got) {
    if (failsNow(Call::Read, n))
        return READ_FAILURE;
    ssize_t r = ::read(static_cast<int>(hf) - 1, buffer, n);
    if (r < 0)
        return ERROR_READ_FAULT;
    *got = static_cast<ULONG>(r);
    return NO_ERROR;
}

// A failing close still gives the descriptor back, as the handle is gone either way.
APIRET DosClose(HFILE hf) {
    const bool fail = failsNow(Call::Close, 0);
    ::close(static_cast<int>(hf) - 1);
    --handles;
    return fail ? CLOSE_FAILURE : NO_ERROR;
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
