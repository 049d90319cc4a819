// Internal to the POSIX backend: the descriptor chores that the file calls share.
#pragma once

#include <cstddef>

namespace os2posix {

// Moves a descriptor to 3 or above (close-on-exec), so that a handle is never 0 and never a
// standard stream; a negative descriptor is passed through. errno survives the move's close.
int highHandle(int fd);

// Reads until n bytes are in, end of file or an error, retrying an interrupted read: the count
// read, or -1 (errno set) when an error came before any byte.
long long readFull(int fd, void* buffer, std::size_t n);

// Clears O_NONBLOCK again after an open that used it to keep a FIFO from blocking.
void dropNonBlock(int fd);

} // namespace os2posix
