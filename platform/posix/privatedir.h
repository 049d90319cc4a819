// Internal to the POSIX backend: private directories and the removal of a directory tree by
// descriptor, which their tests also use.
#pragma once

#include "platform/hostops.h"

namespace os2posix {

// The implementations of the private-directory calls of platform/hostops.h.
APIRET createPrivateDir(PCSZ pszDir, HPRIVDIR* phdir);
APIRET checkPrivateDir(HPRIVDIR hdir);
APIRET removePrivateDir(HPRIVDIR hdir);
APIRET removeStaleDirs(PCSZ pszParent, PCSZ pszPrefix, ULONG* pcRemoved);
APIRET deleteTree(PCSZ pszDir);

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
