// Internal to the POSIX backend: the case-insensitive name lookup, with an index of the names of
// the directories looked in lately, so that a name that does not exist as spelled is found
// without reading its whole directory each time.
//
// A directory's index maps each name, folded to upper case, to its spellings in the order the
// directory lists them. It is built on the first lookup that needs it and taken as current while
// the directory's identity (device, inode) and both its change and modification times are the
// same as when the index was built. A directory changed so recently that a later change could
// still carry the same times is read again at its next lookup, so a change by another process
// between two lookups is seen. Creations and removals of our own update the index and take the
// directory's new times; a change by another process made between our lookup and our change, or
// in the same clock tick right after it on a host that stamps coarsely (on a file system with
// whole seconds, the same two seconds), can go unseen until the directory changes again.
//
// An index stays while a directory handle given out for its directory is open (an extraction
// that keeps its directories open); otherwise only those of the directories used last do.
#pragma once

#include <cstddef>
#include <string>

namespace os2posix {

// The spelling of name in the directory dirfd: name itself when an entry is spelled exactly so,
// else the first entry (in the directory's order) that equals it without regard to ASCII case.
// False when no entry matches or the directory cannot be read.
bool lookupNoCase(int dirfd, const std::string& name, std::string& found);

// The same for the directory at the host path dir (links followed, as a path walk does).
bool lookupNoCaseIn(const std::string& dir, const std::string& name, std::string& found);

// Our own creation or removal of the entry name in the directory dirfd, just done right after a
// lookupNoCase there: keeps that directory's index current.
void noteCreated(int dirfd, const std::string& name);
void noteRemoved(int dirfd, const std::string& name);

// A directory handle given out to a caller (rtOpenDir, rtOpenDirAt) and its close: while such a
// handle is open, its directory's index is kept, however many other directories are looked in;
// of the directories that no handle holds, the indexes of those used last are kept.
void noteDirHeld(int dirfd);
void noteDirClosed(int fd);

// Forgets every index; part of HostResetState.
void resetNameIndex();

// How many times a directory was read whole for an index since the start (or the last reset).
std::size_t nameIndexScans();

} // namespace os2posix
