// Internal to the POSIX backend: mapping of OS/2 paths to host paths, of errno to OS/2 codes,
// and the descriptor chores of the file calls. Nothing outside platform/posix includes this.
#pragma once

#include <cstddef>
#include <string>

#include "platform/os2.h"

namespace os2posix {

// Maps an OS/2 path to a host path. "\" and "/" both separate; a leading "X:" maps to the
// directory of OS2_DRIVE_X (drive C defaults to "/"), a drive-relative path is taken against
// that drive's current directory; a path without a drive is a host path. A component that does
// not exist as spelled is matched without regard to case among its directory's entries (exact
// spelling first); a component that matches nothing stays as spelled, so the result can name a
// file yet to be created. Returns NO_ERROR or an OS/2 code (ERROR_INVALID_DRIVE,
// ERROR_FILENAME_EXCED_RANGE, ERROR_INVALID_NAME, ...).
APIRET mapPath(const char* os2Path, std::string& hostPath);

// The OS/2 code that OS/2 returns in the situation that errno describes: the one table.
APIRET errnoToOs2(int err);

// Moves a descriptor to 3 or above (close-on-exec), so that a handle is never 0 and never a
// standard stream; a negative descriptor is passed through. errno survives the move's close.
int highHandle(int fd);

// Reads until n bytes are in, end of file or an error, retrying an interrupted read: the count
// read, or -1 (errno set) when an error came before any byte.
long long readFull(int fd, void* buffer, std::size_t n);

// Clears O_NONBLOCK again after an open that used it to keep a FIFO from blocking.
void dropNonBlock(int fd);

} // namespace os2posix
