// Internal to the POSIX backend: a file read with writers shut out. While the stub checks and
// reads a candidate archive, nobody may hold it open for writing, or its bytes could change
// between the check and the use; a read lease gives that: it cannot be taken while any process
// has the file open for writing, and a process that opens it for writing later waits while the
// lease holder is told.
#pragma once

#include <string>

namespace os2posix {

// Takes a read lease on fd (open read-only on a regular file whose status passed the trust
// rule) unless none is needed: a file that only root can write (root's own; the rule let
// nobody else write), or one on a read-only file system. 0, or the errno of the refusal
// (EAGAIN: a process holds the file open for writing).
int holdAgainstWriters(int fd);

// Why a file could not be held, from holdAgainstWriters's errno: one sentence in the user's
// words.
std::string holdRefusal(int err);

// Whether fd is held and a writer has come since: the hold is then let go, and what fd reads
// from now on may not be what was checked.
bool writerCame(int fd);

// Forgets fd's hold before fd is closed.
void forgetHold(int fd);

} // namespace os2posix
