// Internal to the POSIX backend: a host file's status in the OS/2 form, shared by the path
// information and the find calls.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/os2.h"

namespace os2posix {

// Fills the level-1 status of a host file: times packed as FDATE/FTIME in local time, sizes
// clamped to 32 bits, and the attribute word. name is the last component (a name that begins
// with "." is hidden).
void fillStatus(const struct stat& st, const std::string& name, FILESTATUS3& out);

} // namespace os2posix
