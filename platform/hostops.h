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
// directory that nobody but the user and root can change: it and every directory above it
// belong to one of them and are not writable by anybody else (a sticky directory excepted; a
// group only when it is the user's or root's alone; an ACL only when none of its entries,
// through its mask, lets anybody else write, its default ACL counting for what will be made in
// it), and every link on the way is theirs too.
// Nobody else can then rename or remove what the stub makes in it. ERROR_PATH_NOT_FOUND when it
// does not exist as spelled or is no directory, ERROR_ACCESS_DENIED when it fails the rule,
// ERROR_CANNOT_MAKE when a directory on the way may not be searched, or the path's own code
// (ERROR_INVALID_DRIVE, ...).
APIRET HostCheckTempDir(PCSZ pszDir);

// 0 when the file pszFile (mapped as DosOpen maps it) is a regular file that passes the same
// rule, its own ACL included: nobody but the user and root can change it, its directory or any
// directory above it. Whether a process holds it open for writing is not looked at here: a
// read-only DosOpen with deny-write holds it against writers.
// ERROR_ACCESS_DENIED when it fails the rule, else the look-up's code (ERROR_FILE_NOT_FOUND, ...).
APIRET HostCheckTrustedFile(PCSZ pszFile);

// ---- Private directories -------------------------------------------------------------------
// Makes the directory pszDir, its owner's alone (mode 0700, whatever bits the parent hands
// down), and marks it as held by this process until HostRemovePrivateDir: a run that ends
// without removing it (killed) leaves a directory that HostRemoveStaleDirs recognises. While it
// is held, every path into it leads through the held directory itself, whatever is renamed on
// the way. pszDir is taken as spelled, and its parent must pass the rule of HostCheckTempDir.
// An existing name, a link included, or a parent that fails the rule gives
// ERROR_ACCESS_DENIED (5), a missing parent ERROR_PATH_NOT_FOUND (3), a parent that may not be
// written ERROR_CANNOT_MAKE (82).
APIRET HostCreatePrivateDir(PCSZ pszDir, HPRIVDIR* phdir);
// 0 when the held directory still stands under its name in the directory it was made in (no
// link followed at its end), and is still the user's, with mode 0700. ERROR_ACCESS_DENIED when
// anything of that changed: it was moved, given away or opened to others.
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
// From now on an interrupt, a termination, a hang-up, a quit request, and the signals that end
// a process by default but that nothing here sends for itself (SIGUSR1, SIGUSR2, SIGALRM,
// SIGVTALRM, SIGPROF) no longer end the process: it is recorded, and a DosReadQueue waiting
// with DCWW_WAIT returns ERROR_INTERRUPT (95) for it. A closed pipe and a file size limit no
// longer end it either: the write that meets them fails instead.
APIRET HostCatchSignals();
// The number of the last such signal received, 0 when none came.
ULONG HostCaughtSignal();
// Passes signal number ulSignal on to the session process pid.
APIRET HostSignalSession(PID pid, ULONG ulSignal);

// ---- Host facts ----------------------------------------------------------------------------
// The bytes that an unprivileged user may still write in the file system of pszPath (a
// stand-in for the allocation level of DosQueryFSInfo, by path rather than by drive).
APIRET HostQueryFreeSpace(PCSZ pszPath, std::uint64_t* pcbFree);
// The allocation unit of the file system of pszPath in bytes: every file takes a whole number
// of them on the disk (the bytes per sector times the sectors per unit of DosQueryFSInfo).
APIRET HostQueryAllocationUnit(PCSZ pszPath, ULONG* pcbUnit);
// The largest file that this process may write, in bytes; UINT64_MAX when the host sets no such
// limit (as on OS/2).
APIRET HostQueryFileSizeLimit(std::uint64_t* pcbLimit);
// 0 when this process may still open ulCount more file handles; ERROR_TOO_MANY_OPEN_FILES
// when its limit leaves fewer.
APIRET HostCheckFreeHandles(ULONG ulCount);
// The temporary directory to use when no environment variable names one.
PCSZ HostDefaultTempDir();
// cb random bytes from the system's source.
APIRET HostRandomBytes(PVOID pBuffer, ULONG cb);
// Why a session start that gave rc failed, in the user's words and the host's terms (what to
// set up when the host has no way to run the program): one sentence, written to pszText
// (cbText bytes, always terminated, cut when longer). Empty for NO_ERROR.
APIRET HostDescribeStartFailure(APIRET rc, PSZ pszText, ULONG cbText);

// Why the last rtOpenTrusted (platform/trusted.h) passed over a file that the rule let it read:
// the file could not be held against writers (a process holds it open for writing, or its file
// system cannot shut writers out). One sentence in the user's words, written to pszText (cbText
// bytes, always terminated, cut when longer); empty when that open failed for any other reason
// or did not fail.
APIRET HostDescribeUnheldFile(PSZ pszText, ULONG cbText);

} // extern "C"
