// Internal to the POSIX backend: why the last session start or queue creation failed, when the
// step that failed knows more than its code tells (which place could not be made, which program
// others could change), so that HostDescribeStartFailure names that cause and not a guess
// from the code.
#pragma once

#include <string>

#include "platform/os2.h"

namespace os2posix {

// Notes text (one sentence or two, in the user's words) as the cause of a failure with code rc.
void noteStartFailure(APIRET rc, const std::string& text);
// Forgets the note: each session start and each queue creation begins without one.
void forgetStartFailure();
// The text noted for rc, or empty when the last failure noted none (or another code).
std::string startFailureNote(APIRET rc);

} // namespace os2posix
