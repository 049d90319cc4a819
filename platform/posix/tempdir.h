// Internal to the POSIX backend: the implementation of HostCheckTempDir (platform/hostops.h).
#pragma once

#include "platform/hostops.h"

namespace os2posix {

APIRET checkTempDir(PCSZ pszDir);

} // namespace os2posix
