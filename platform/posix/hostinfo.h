// Internal to the POSIX backend: the implementations of the host-fact calls of
// platform/hostops.h.
#pragma once

#include "platform/hostops.h"

namespace os2posix {

APIRET queryFreeSpace(PCSZ pszPath, std::uint64_t* pcbFree);
PCSZ defaultTempDir();
APIRET randomBytes(PVOID pBuffer, ULONG cb);

} // namespace os2posix
