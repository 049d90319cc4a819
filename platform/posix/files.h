// Internal to the POSIX backend: the state of the OS/2 file calls.
#pragma once

namespace os2posix {

// Closes every file that DosOpen opened, as DosClose does. Part of HostResetState.
void resetFiles();

} // namespace os2posix
