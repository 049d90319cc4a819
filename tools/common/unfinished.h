// The one file a program is writing at a time, removed when SIGINT, SIGTERM or SIGHUP end the
// program before it is finished: an interrupt leaves no partial file under any name.
#pragma once

#include <signal.h>

#include <string>

namespace unfinished {

// The terminating signals wait while one of these lives (a scope that creates a file and hands
// it to the handler, or renames it away); the earlier mask comes back when it ends.
class SignalsHeld {
  public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t old;
};

// Catches the terminating signals from here on (once is enough); a signal removes the file
// that is being written, if any, then ends the program as the signal would.
void removeOnSignal();

// path is being written from now on (at most 4095 bytes: a longer one is not watched). The
// caller holds the signals (SignalsHeld) around this when the file is created only after it.
void begin(const std::string& path);
// path is finished or was removed: a signal leaves it alone. removeIt: remove it now.
void end(bool removeIt);

} // namespace unfinished
