// The causes noted by the last failing step of each kind of call.
#include "platform/posix/startcause.h"

namespace os2posix {

namespace {

struct Note {
    APIRET rc = NO_ERROR;
    std::string text;
};
// Each kind has one static note that lasts as long as the process. The reference lets callers
// change it in place.
Note& noteOf(FailureOf call) {
    static Note start;
    static Note trustedOpen;
    switch (call) {
    case FailureOf::START:
        return start;
    case FailureOf::TRUSTED_OPEN:
        return trustedOpen;
    }
    // Only a value outside the enumerators gets here.
    return start;
}

} // namespace

void noteFailure(FailureOf call, APIRET rc, const std::string& text) {
    Note& note = noteOf(call);
    note.rc = rc;
    note.text = text;
}

void forgetFailure(FailureOf call) {
    noteOf(call) = Note();
}

std::string failureNote(FailureOf call, APIRET rc) {
    const Note& note = noteOf(call);
    // The code must match too: a note for code 5 stays silent about code 2.
    return rc != NO_ERROR && rc == note.rc ? note.text : std::string();
}

APIRET copyNote(const std::string& text, PSZ pszText, ULONG cbText) {
    if (pszText == nullptr || cbText == 0) {
        return ERROR_INVALID_PARAMETER;
    }
    // One byte is kept for the terminator: "abcdef" with cbText 4 gives n = 3 and "abc".
    const std::size_t n = text.size() < cbText ? text.size() : cbText - 1;
    text.copy(pszText, n);
    pszText[n] = '\0';
    return NO_ERROR;
}

} // namespace os2posix
