// The output file, written so that nothing is ever left half-written: the bytes go to a
// temporary file beside the target, which is renamed over the target once it is complete. The
// temporary is removed on every failure, and when SIGINT, SIGTERM or SIGHUP end the program
// while it exists.
#pragma once

#include <sys/types.h>

#include <string>

#include "tools/arcbuild/arcbuild.h"

namespace arcbuild {

// Writes data to path with the given permission bits; false with the host's reason in error.
bool writeAtomically(const std::string& path, const Bytes& data, mode_t mode, std::string& error);

// Catches the terminating signals from here on, so that an interrupted write removes its
// temporary file before the program ends.
void removeTemporaryOnSignal();

} // namespace arcbuild
