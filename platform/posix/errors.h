// Internal to the POSIX backend: the one map from host errno values to OS/2 codes, with its
// refinements for a call on a path and for a call on a directory.
#pragma once

#include <string>

#include "platform/os2.h"

namespace os2posix {

// The OS/2 code that OS/2 returns in the situation that errno describes: the one table.
APIRET errnoToOs2(int err);

// The code for a host path that does not exist: ERROR_PATH_NOT_FOUND when its directory is
// missing too, else ERROR_FILE_NOT_FOUND.
APIRET missingCode(const std::string& hostPath);

// errno after a call on the file hostPath: ENOENT is told apart by missingCode.
APIRET pathErrnoToOs2(int err, const std::string& hostPath);

// errno after a call whose object is a directory (make, remove, change to): a missing one is
// ERROR_PATH_NOT_FOUND, and an existing name or a directory that is not empty
// ERROR_ACCESS_DENIED, as OS/2 answers.
APIRET dirErrnoToOs2(int err);

} // namespace os2posix
