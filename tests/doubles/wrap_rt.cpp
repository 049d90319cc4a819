// The runtime file calls for tests: reads, writes, seeks and directory opens count and fail as
// the test arms them (see rtfault.h); the other calls are the backend's own.
#include "tests/doubles/rtfault.h"

#include <cerrno>

#include "platform/rtfile.h"
#include "tests/doubles/wrap.h"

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

OS2_DOUBLE(rtRead);
int __wrap_rtRead(int handle, void* buffer, std::uint32_t n) {
    if (!applyTransferFault(RT_FAULT_READ, n))
        return -1;
    return __real_rtRead(handle, buffer, n);
}

OS2_DOUBLE(rtWrite);
int __wrap_rtWrite(int handle, const void* buffer, std::uint32_t n) {
    if (!applyTransferFault(RT_FAULT_WRITE, n))
        return -1;
    return __real_rtWrite(handle, buffer, n);
}

OS2_DOUBLE(rtSeek);
std::int64_t __wrap_rtSeek(int handle, std::int64_t position) {
    if (faultFor(RT_FAULT_SEEK) != RT_FAULT_NONE) { // a short seek is a failed one
        errno = EIO;
        return -1;
    }
    return __real_rtSeek(handle, position);
}

OS2_DOUBLE(rtOpenDir);
int __wrap_rtOpenDir(const char* root) {
    if (faultFor(RT_FAULT_OPEN_DIR) != RT_FAULT_NONE) {
        errno = EIO;
        return -1;
    }
    return __real_rtOpenDir(root);
}

OS2_DOUBLE(rtOpenDirAt);
int __wrap_rtOpenDirAt(int dirHandle, const char* name, int create) {
    if (faultFor(RT_FAULT_OPEN_DIR) != RT_FAULT_NONE) {
        errno = EIO;
        return -1;
    }
    return __real_rtOpenDirAt(dirHandle, name, create);
}
