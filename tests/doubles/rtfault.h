// Fault injection for the runtime file calls of the test wrapper (platform_wrap_rt): a seam for
// robustness tests only; the shipped backend has none.
#pragma once

#include <cstdint>

enum RtFaultOp {
    RT_FAULT_READ,
    RT_FAULT_WRITE,
    RT_FAULT_SEEK,
    RT_FAULT_OPEN_DIR, // rtOpenDir and rtOpenDirAt: a fault makes the call fail
    RT_FAULT_OP_COUNT
};

enum RtFaultKind {
    RT_FAULT_NONE,
    RT_FAULT_FAIL,  // the call returns -1
    RT_FAULT_SHORT, // read or write: the call moves half the bytes asked for (at least 0)
};

// The nth call of op (1-based, counted across all handles from this call on) has the given
// fault; with persistent set, every later call of op has it too, until rtClearFaults.
void rtInjectFault(RtFaultOp op, std::uint32_t nth, RtFaultKind kind, bool persistent = false);
void rtClearFaults();
// Calls of op made since the last rtClearFaults.
std::uint32_t rtFaultCalls(RtFaultOp op);
