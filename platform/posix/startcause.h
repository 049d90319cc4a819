// Internal to the POSIX backend: why the last call of a kind failed, when the step that failed
// knows more than its code tells (which place could not be made, which program others could
// change, why a candidate could not be held against writers), so that the call that describes
// the failure (HostDescribeStartFailure, HostDescribeUnheldFile) names that cause and not a
// guess from the code.
#pragma once

#include <string>

#include "platform/os2.h"

namespace os2posix {

// The calls whose causes are noted, one note each.
enum class FailureOf {
    START,        // a session start or queue creation
    TRUSTED_OPEN, // the open of a candidate archive (rtOpenTrusted)
};

// Notes text (one sentence or two, in the user's words) as the cause of a failure with code rc.
void noteFailure(FailureOf call, APIRET rc, const std::string& text);
// Forgets the note: each call begins without one.
void forgetFailure(FailureOf call);
// The text noted for rc, or empty when the last failure noted none (or another code).
std::string failureNote(FailureOf call, APIRET rc);

// Writes text to pszText (cbText bytes, always terminated, cut when longer), as the describing
// calls hand a note out; ERROR_INVALID_PARAMETER for no buffer.
APIRET copyNote(const std::string& text, PSZ pszText, ULONG cbText);

inline void noteStartFailure(APIRET rc, const std::string& text) {
    noteFailure(FailureOf::START, rc, text);
}
inline void forgetStartFailure() {
    forgetFailure(FailureOf::START);
}
inline std::string startFailureNote(APIRET rc) {
    return failureNote(FailureOf::START, rc);
}

} // namespace os2posix
