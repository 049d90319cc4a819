// Internal to the POSIX backend: keeping every descriptor but the standard streams from a
// started session. The caller of the stub may have left any descriptor open, without
// close-on-exec; none of them is the installer's business.
#pragma once

#include <vector>

namespace os2posix {

// The descriptors above 2 that this process has open now, for closeOnExecAbove2 where the
// kernel cannot mark them all at once. Call before fork.
std::vector<int> openDescriptorsAbove2();

// In a forked child, before the exec: marks every descriptor above 2 close-on-exec, with
// close_range where the kernel has it, else those of known (from openDescriptorsAbove2).
// Async-signal-safe.
void closeOnExecAbove2(const std::vector<int>& known);

} // namespace os2posix
