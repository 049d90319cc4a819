// A double of the four file calls of the platform that records every call, can make one of
// them fail, and otherwise forwards to the real backend, and a wrapper of the C heap that can make
// one allocation fail and counts what was not given back. Lets the tests walk every failure path of
// the header reader.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/os2.h"

namespace faults {

enum class Call { Open, Seek, Read, Close };

struct Record {
    Call call;
    ULONG arg; // Open: open mode, Seek: method, Read: length asked for, Close: 0
};

// The code each kind of call fails with when it is the chosen one.
constexpr APIRET OPEN_FAILURE = ERROR_SHARING_VIOLATION;
constexpr APIRET SEEK_FAILURE = ERROR_SEEK;
constexpr APIRET READ_FAILURE = ERROR_READ_FAULT;
constexpr APIRET CLOSE_FAILURE = ERROR_GEN_FAILURE;

// Starts a run: platform call number failCall (1-based; 0 none) and allocation number failAlloc
// (1-based; 0 none) fail. Clears the record of calls.
void arm(int failCall, int failAlloc);
void disarm();

const std::vector<Record>& calls();
ULONG lastOpenFlags();
int openHandles();     // opened minus closed
int liveAllocations(); // allocated while armed and not freed yet
int allocationsMade(); // while armed

} // namespace faults
