// The runtime file calls for tests: each forwards to the POSIX backend, and reads, writes and
// seeks count and fail as the test arms them (see rtfault.h).
#include "tests/doubles/rtfault.h"

#include <cerrno>

#include "platform/posix/os2posix.h"
#include "platform/rtfile.h"
#include "platform/trusted.h"

namespace {

struct FaultSlot {
    std::uint32_t calls = 0;
    RtFaultKind kind = RT_FAULT_NONE;
    std::uint32_t base = 0;
    std::uint32_t nth = 0;
    bool persistent = false;
};

FaultSlot faults[RT_FAULT_OP_COUNT];

// Counts the call and tells whether it carries a fault.
RtFaultKind faultFor(RtFaultOp op) {
    FaultSlot& slot = faults[op];
    const std::uint32_t n = ++slot.calls;
    if (slot.kind == RT_FAULT_NONE)
        return RT_FAULT_NONE;
    const std::uint32_t since = n - slot.base;
    if (since == slot.nth || (since > slot.nth && slot.persistent))
        return slot.kind;
    return RT_FAULT_NONE;
}

// Applies the fault of this call to a transfer of n bytes: false when the call is to fail
// (errno set), else n is what the call may move.
bool applyTransferFault(RtFaultOp op, std::uint32_t& n) {
    switch (faultFor(op)) {
    case RT_FAULT_NONE:
        return true;
    case RT_FAULT_FAIL:
        errno = EIO;
        return false;
    case RT_FAULT_SHORT:
        n /= 2;
        return true;
    }
    return true;
}

} // namespace

void rtInjectFault(RtFaultOp op, std::uint32_t nth, RtFaultKind kind, bool persistent) {
    if (op < 0 || op >= RT_FAULT_OP_COUNT)
        return;
    FaultSlot& slot = faults[op];
    slot.base = slot.calls;
    slot.nth = nth;
    slot.persistent = persistent;
    slot.kind = kind;
}

void rtClearFaults() {
    for (FaultSlot& slot : faults)
        slot = FaultSlot();
}

std::uint32_t rtFaultCalls(RtFaultOp op) {
    if (op < 0 || op >= RT_FAULT_OP_COUNT)
        return 0;
    return faults[op].calls;
}

int rtOpen(const char* path, int flags, int share, int perm) {
    return os2posix::rtOpen(path, flags, share, perm);
}

int rtRead(int handle, void* buffer, std::uint32_t n) {
    if (!applyTransferFault(RT_FAULT_READ, n))
        return -1;
    return os2posix::rtRead(handle, buffer, n);
}

int rtWrite(int handle, const void* buffer, std::uint32_t n) {
    if (!applyTransferFault(RT_FAULT_WRITE, n))
        return -1;
    return os2posix::rtWrite(handle, buffer, n);
}

std::int64_t rtSeek(int handle, std::int64_t position) {
    if (faultFor(RT_FAULT_SEEK) != RT_FAULT_NONE) { // a short seek is a failed one
        errno = EIO;
        return -1;
    }
    return os2posix::rtSeek(handle, position);
}

std::int64_t rtTell(int handle) {
    return os2posix::rtTell(handle);
}

std::int64_t rtLength(int handle) {
    return os2posix::rtLength(handle);
}

int rtClose(int handle) {
    return os2posix::rtClose(handle);
}

int rtMkdir(const char* path) {
    return os2posix::rtMkdir(path);
}

int rtSetTimes(int handle, std::int64_t accessTime, std::int64_t modifyTime) {
    return os2posix::rtSetTimes(handle, accessTime, modifyTime);
}

int rtMkdirBelow(const char* root, const char* name) {
    return os2posix::rtMkdirBelow(root, name);
}

int rtCreateBelow(const char* root, const char* name, int share, int perm) {
    return os2posix::rtCreateBelow(root, name, share, perm);
}

int rtRemoveBelow(const char* root, const char* name) {
    return os2posix::rtRemoveBelow(root, name);
}

int rtOpenDir(const char* root) {
    return os2posix::rtOpenDir(root);
}

int rtOpenDirAt(int dirHandle, const char* name, int create) {
    return os2posix::rtOpenDirAt(dirHandle, name, create);
}

int rtCreateAt(int dirHandle, const char* name, int share, int perm) {
    return os2posix::rtCreateAt(dirHandle, name, share, perm);
}

int rtRemoveAt(int dirHandle, const char* name) {
    return os2posix::rtRemoveAt(dirHandle, name);
}

int rtOpenTrusted(const char* path) {
    return os2posix::rtOpenTrusted(path);
}
