// Internal to the POSIX backend: the state of the session start.
#pragma once

namespace os2posix {

// Forgets the extended library path set by DosSetExtLIBPATH; it is read from the environment
// again at the next use. Part of HostResetState.
void resetSessions();

} // namespace os2posix
