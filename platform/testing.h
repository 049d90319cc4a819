// What the platform's tests need of a backend beside the operations: no shipped program calls
// this, so it is no part of what a backend must supply to run the stub, only of what it must
// supply to run the conformance suite (tests/platform/).
#pragma once

extern "C" {

// Forgets the state a test can change, as at a fresh start: the open searches, the files that
// DosOpen opened, the queues, the extended library path, the drives (taken from their settings
// again at the next call), the held private directories (their handles and locks; the
// directories stay), and the windows with the rendering choice.
void HostResetState();

} // extern "C"
