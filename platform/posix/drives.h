// Internal to the POSIX backend: the drive table (drive letters mapped to host directories, the
// current drive and each drive's own current directory).
#pragma once

#include <string>

#include "platform/os2.h"

namespace os2posix {

constexpr ULONG DRIVE_COUNT = 26; // A to Z, numbered 1 to 26

// The drive (1 = A) that a path starts with ("X:"); false when it starts with none.
bool driveOfPath(const char* path, ULONG& drive);

// The host directory of drive (1 = A), from OS2_DRIVE_<letter>; drive C is "/" when unset.
// NO_ERROR, or ERROR_INVALID_DRIVE for a drive that is not mapped or out of range.
APIRET driveRoot(ULONG drive, std::string& root);

// The current drive (1 = A) and the current directory of a drive, as OS/2 writes it: relative
// to the drive's root, "\" separated, "" for the root itself. The current drive's directory is
// the host working directory; driveDir fails only when that lies outside the drive's root
// (possible when OS2_DRIVE_C is set).
ULONG currentDrive();
bool driveDir(ULONG drive, std::string& dir);

// The directory of a canonical host path relative to a drive's root; false when the path is
// not below that root.
bool dirOnDrive(ULONG drive, const std::string& canonicalPath, std::string& dir);

// Record a drive's directory and the current drive; the host working directory is the
// caller's to change.
void setDriveDir(ULONG drive, const std::string& dir);
void setCurrentDrive(ULONG drive);

// The canonical host path of a path, or "" when it does not resolve.
std::string canonicalPath(const std::string& path);

// Finds the drive whose root holds the canonical host directory: preferred when it holds it,
// else the one with the longest root. Gives the drive and the directory relative to its root.
bool locateHostDir(const std::string& canonical, ULONG preferred, ULONG& drive, std::string& dir);

// Forgets the drive state; the next call takes the start-up state from the working directory
// again. Part of HostResetState.
void resetDrives();

} // namespace os2posix
