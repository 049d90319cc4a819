// The profile call under its C name, forwarding to the POSIX backend. A file of its own, so
// that an executable that reads no profile does not link the INI parser.
#include "platform/os2.h"
#include "platform/posix/os2posix.h"

ULONG PrfQueryProfileString(HINI hini, PCSZ pszApp, PCSZ pszKey, PCSZ pszDefault, PVOID pBuffer,
                            ULONG cchBufferMax) {
    return os2posix::PrfQueryProfileString(hini, pszApp, pszKey, pszDefault, pBuffer, cchBufferMax);
}
