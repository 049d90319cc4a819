// The POSIX backend's reset for tests.
#pragma once

namespace os2posix {

// Forgets the state a test can change, as at a fresh start: the open searches, the files that
// DosOpen opened, the queues, the extended library path, the drive table (taken from the
// working directory again at the next call), the index of directory names, the held private
// directories (their descriptors and locks; the directories stay), and the windows with the
// rendering choice.
void resetState();

} // namespace os2posix
