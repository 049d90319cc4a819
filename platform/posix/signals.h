// Internal to the POSIX backend: the signals that HostCatchSignals records, and the descriptor
// that a blocking wait watches so that it wakes for them.
#pragma once

#include "platform/hostops.h"

namespace os2posix {

// The read end of the pipe that each caught signal writes a byte to, or -1 before
// HostCatchSignals. Readable while a caught signal has not been taken.
int signalWakeFd();
// Empties that pipe; true when a signal had come since the last call.
bool takeSignalWake();
// In a forked child before its exec: the signals that HostCatchSignals ignores get the
// dispositions they had before. Async-signal-safe.
void restoreIgnoredSignals();

} // namespace os2posix
