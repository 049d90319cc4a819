// The runtime's file calls on integer handles, as the archive reader and its decoders use them.
// Paths are OS/2 paths, mapped as DosOpen maps them. Everything is binary. Handles are never
// 0, so 0 can stand for "no file".
#pragma once

#include <cstdint>

// Open flags; combine one access mode with any of the others.
constexpr int RT_O_RDONLY = 0x0000;
constexpr int RT_O_WRONLY = 0x0001;
constexpr int RT_O_RDWR = 0x0002;
constexpr int RT_O_CREAT = 0x0100;
constexpr int RT_O_TRUNC = 0x0200;
constexpr int RT_O_EXCL = 0x0400;
constexpr int RT_O_BINARY = 0x8000; // always binary; accepted for the runtime's sake

// Sharing: what other processes may do while the file is open. Advisory on POSIX hosts.
constexpr int RT_SH_DENYNO = 0x0000;
constexpr int RT_SH_DENYWR = 0x0010; // others may read, not write

// Permission of a newly created file.
constexpr int RT_S_IREAD = 0x0100;
constexpr int RT_S_IWRITE = 0x0080;

extern "C" {

// Opens a file; returns its handle, or -1.
int rtOpen(const char* path, int flags, int share, int perm);
// Reads up to n bytes: the count read, 0 at end of file, -1 on error.
int rtRead(int handle, void* buffer, std::uint32_t n);
// Writes n bytes: the count written (fewer when the medium is full), -1 on error.
int rtWrite(int handle, const void* buffer, std::uint32_t n);
// Positions from the start of the file: the new position, or -1.
std::int64_t rtSeek(int handle, std::int64_t position);
// The current position, or -1.
std::int64_t rtTell(int handle);
// The length of the file, or -1.
std::int64_t rtLength(int handle);
// 0, or -1.
int rtClose(int handle);
// Creates a directory: 0, or -1 (also when it exists already).
int rtMkdir(const char* path);
// Sets access and modification time (seconds since 1970-01-01 00:00 UTC) of an open file:
// 0, or -1.
int rtSetTimes(int handle, std::int64_t accessTime, std::int64_t modifyTime);

// ---- Extraction below a root ---------------------------------------------------------------
// The root is a directory path (empty: the current directory); name is a relative path below
// it ("\" or "/" separated). No symbolic link at or below the root is ever followed, so a link
// planted in a shared directory cannot redirect a write. A name that is absolute, carries a
// drive or has a ".." component is refused.

// Opens root\name for reading and writing, created when absent and emptied when present, with
// the given permission for a new file. An existing file that is not a regular file of the
// current user is refused. Returns the handle, or -1.
int rtCreateBelow(const char* root, const char* name, int share, int perm);
// Removes the file root\name: 0, or -1.
int rtRemoveBelow(const char* root, const char* name);

// The same by directory handle, for a walk that extracts many files: it opens the root once,
// keeps the directories it works in open, and names one component at a time relative to its
// directory's handle (not empty, no "\" or "/", not "." or ".."), matched without regard to
// case, exact spelling first. No symbolic link is followed. Close a directory handle with
// rtClose.

// Opens the directory root (empty: the current directory) as named: a handle, or -1.
int rtOpenDir(const char* root);
// Opens the directory path (empty: the current directory) that a user gave as the root of an
// extraction, its components as spelled, with the missing ones made first when create is
// non-zero. A symbolic link on the way is followed only when it is the user's or root's, as
// for the temporary directory; another's gives -1 with errno ELOOP and *linkRefused (when
// given) set to 1. A handle, or -1 with errno set.
int rtOpenRootDir(const char* path, int create, int* linkRefused);
// Opens the regular file that handle has open once more, for reading, with a file position of
// its own: the same file, whatever has become of its name since, and no name looked up. For a
// reader on another thread. A handle, or -1.
int rtReopen(int handle);
// Opens the directory name in dirHandle, made first when create is non-zero and no entry of
// that name exists: a handle, or -1 (also for a link, with errno ELOOP, or anything that is no
// directory).
int rtOpenDirAt(int dirHandle, const char* name, int create);
// As rtCreateBelow, for the file name in dirHandle.
int rtCreateAt(int dirHandle, const char* name, int share, int perm);
// As rtCreateAt, but only a new file: when an entry of that name exists, matched without
// regard to case as the other calls match it, nothing is touched and -1 comes back with errno
// EEXIST. For an extraction that keeps existing files.
int rtCreateNewAt(int dirHandle, const char* name, int share, int perm);
// As rtRemoveBelow, for the file name in dirHandle.
int rtRemoveAt(int dirHandle, const char* name);

// For an extraction that replaces an existing file only once the new one is whole. When an
// entry of name exists in dirHandle (matched as rtCreateAt matches it) and is a regular file of
// the user with one name, a new empty file with a name of its own in the same directory and the
// existing file's permissions, its name put in spare; when none exists, name itself made new,
// and spare "". A link there gives -1 with errno ELOOP, anything else that is not such a file
// -1 with EPERM; nothing is touched then. Returns the handle, or -1.
constexpr int RT_SPARE_NAME_SIZE = 40; // spare's size, with its terminator
int rtCreateReplacementAt(int dirHandle, const char* name, char* spare, int perm);
// Puts the file spare of dirHandle in the place of name in one step, under the spelling of the
// entry it replaces: 0, or -1 with spare left as it is (refused as rtCreateReplacementAt
// refuses, when what stands under name now is no longer such a file).
int rtReplaceAt(int dirHandle, const char* spare, const char* name);
// The most handles the process may hold open at once, or -1 when the host does not say: a walk
// that keeps directories open stays well below it.
int rtHandleLimit();

} // extern "C"
