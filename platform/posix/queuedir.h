// Internal to the POSIX backend: where the lock files of queue names live.
#pragma once

#include <string>

#include "platform/os2.h"

namespace os2posix {

// dir := the per-user directory of the queues' lock files. $OS2_QUEUE_DIR when set, and then
// only that; else the first usable of $XDG_RUNTIME_DIR/os2stub-queues and
// $HOME/.os2stub/queues (the home directory from the user database when HOME is unset). A
// location is created 0700 when missing and usable only when it is a real directory (no link)
// of this user with mode 0700, so a directory that another user made first is passed over.
// ERROR_ACCESS_DENIED when no location is usable; cause then names each place tried and why it
// could not be used.
APIRET queueLockDirectory(std::string& dir, std::string& cause);

} // namespace os2posix
