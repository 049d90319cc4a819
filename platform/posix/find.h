// Internal to the POSIX backend: the state of the file searches.
#pragma once

namespace os2posix {

// Ends every open search, as DosFindClose does. Part of HostResetState.
void resetSearches();

} // namespace os2posix
