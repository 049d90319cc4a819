// Internal to the POSIX backend: mapping of OS/2 paths to host paths. Nothing outside
// platform/posix includes this.
#pragma once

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
// mapPath with every component taken as spelled: nothing is matched without regard to case.
APIRET mapPathExact(const char* os2Path, std::string& hostPath);

// Directories held by descriptor. A path whose components, as spelled, lead into a held
// directory maps to /proc/self/fd/N and the rest of it, so it reaches that very directory
// whatever has been renamed since it was checked. hostPath is the directory's host path as
// mapPathExact gave it; fd stays the caller's.
void holdDirectory(const std::string& hostPath, int fd);
void releaseDirectory(int fd);
// The descriptor N of a host path that starts /proc/self/fd/N, else -1.
int heldDescriptorOf(const std::string& hostPath);

} // namespace os2posix
