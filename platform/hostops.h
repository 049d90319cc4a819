// Services that the stub needs beside the OS/2 ones, where OS/2 has no single call for them or
// where the host must decide: private directories that clean up after their stub, the signals
// that end a run, the free space of a directory, the fallback temporary directory and random
// bytes. Each returns 0 or an OS/2 error code, as the Dos calls do.
#pragma once

#include <cstdint>

#include "platform/os2.h"

extern "C" {

typedef LHANDLE HPRIVDIR;

// ---- The temporary directory ---------------------------------------------------------------
// 0 when pszDir, every name in it taken as spelled (none matched without regard to case), is a
// directory of the user or of root that others may not write to unless it has the sticky bit:
// nobody else can then rename or remove what the stub makes in it. ERROR_PATH_NOT_FOUND when it
// does not exist as spelled or is no directory, ERROR_ACCESS_DENIED when it fails the rule, or
// the path's own code (ERROR_INVALID_DRIVE, ...).
APIRET HostCheckTempDir(PCSZ pszDir);

// ---- Private directories -------------------------------------------------------------------
// Makes the directory pszDir, its owner's alone (mode 0700), and marks it as held by this
// process until HostRemovePrivateDir: a run that ends without removing it (killed) leaves a
// directory that HostRemoveStaleDirs recognises. An existing name, a link included, gives
// ERROR_ACCESS_DENIED (5), a missing parent ERROR_PATH_NOT_FOUND (3), a parent that may not be
// written ERROR_CANNOT_MAKE (82).
APIRET HostCreatePrivateDir(PCSZ pszDir, HPRIVDIR* phdir);
// 0 when pszDir of HostCreatePrivateDir still names the held directory itself (no link followed
// at its end), and that is still the user's, with mode 0700. ERROR_ACCESS_DENIED when anything
// of that changed: whatever the path now leads to may be somebody else's.
APIRET HostCheckPrivateDir(HPRIVDIR hdir);
// Removes everything below the held directory, at any depth, and then the directory itself.
// Nothing is reached through a symbolic link: a link is removed as an entry, never followed.
// Everything goes through the held descriptor: the tree is emptied only while the directory is
// still the user's, and its name is removed only while it names that directory, so nothing
// that another user put in its place is touched (ERROR_ACCESS_DENIED).
// The handle is released also when something could not be removed (that gives the code).
APIRET HostRemovePrivateDir(HPRIVDIR hdir);
// Removes, in pszParent, the private directories of this user whose names are pszPrefix and
// eight upper-case hex digits and whose process has ended. Entries of any other name, kind or
// owner, and directories still held, are left alone. *pcRemoved (may be null) gets the count.
APIRET HostRemoveStaleDirs(PCSZ pszParent, PCSZ pszPrefix, ULONG* pcRemoved);

// ---- Signals -------------------------------------------------------------------------------
// From now on an interrupt, a termination, a hang-up or a quit request no longer ends the
// process: it is recorded, and a DosReadQueue waiting with DCWW_WAIT returns
// ERROR_INTERRUPT (95) for it.
APIRET HostCatchSignals();
// The number of the last such signal received, 0 when none came.
ULONG HostCaughtSignal();
// Passes signal number ulSignal on to the session process pid.
APIRET HostSignalSession(PID pid, ULONG ulSignal);

// ---- Host facts ----------------------------------------------------------------------------
// The bytes that an unprivileged user may still write in the file system of pszPath (a
// stand-in for the allocation level of DosQueryFSInfo, by path rather than by drive).
APIRET HostQueryFreeSpace(PCSZ pszPath, std::uint64_t* pcbFree);
// The temporary directory to use when no environment variable names one.
PCSZ HostDefaultTempDir();
// cb random bytes from the system's source.
APIRET HostRandomBytes(PVOID pBuffer, ULONG cb);

} // extern "C"
