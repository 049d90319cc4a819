// The cause noted by the last failing step of a session start or queue creation.
#include "platform/posix/startcause.h"

namespace os2posix {

namespace {

struct Note {
    APIRET rc = NO_ERROR;
    std::string text;
};
Note last;

} // namespace

void noteStartFailure(APIRET rc, const std::string& text) {
    last.rc = rc;
    last.text = text;
}

void forgetStartFailure() {
    last = Note();
}

std::string startFailureNote(APIRET rc) {
    return rc != NO_ERROR && rc == last.rc ? last.text : std::string();
}

} // namespace os2posix
