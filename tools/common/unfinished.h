// The one file a program is writing at a time, removed when SIGINT, SIGTERM or SIGHUP end the
// program before it is finished: an interrupt leaves no partial file under any name.
#pragma once

#include <string>

namespace unfinished {

// Catches the terminating signals from here on (once is enough); a signal removes the file
// that is being written, if any, then ends the program as the signal would.
void removeOnSignal();

// path is being written from now on (at most 4095 bytes: a longer one is not watched). The
// caller blocks the signals around this when the file is created only after it.
void begin(const std::string& path);
// path is finished or was removed: a signal leaves it alone. removeIt: remove it now.
void end(bool removeIt);

} // namespace unfinished
