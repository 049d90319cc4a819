// Internal to the POSIX backend: the removal of a directory tree by descriptor, which the
// private directories of platform/hostops.h use and their tests too.
#pragma once

#include "platform/hostops.h"

namespace os2posix {

// Removes every entry of the open directory dirfd, at any depth: subdirectories are opened
// relative to their parent with no link followed, links and other files are unlinked as
// entries. Returns 0, or the errno of the first entry that could not be removed (the rest is
// still tried).
int emptyDirectoryAt(int dirfd);

// Removes the entry name of the open directory parentfd and, when it is a directory,
// everything below it. A missing entry counts as removed. Returns 0 or an errno.
int removeTreeAt(int parentfd, const char* name);

// Lets go of every held private directory (its descriptors and lock) without removing it.
void resetPrivateDirs();

} // namespace os2posix
