// The output file, written so that nothing is ever left half-written: the bytes go to a
// temporary file beside the target, which is renamed over the target once it is complete. The
// temporary is removed on every failure, and when SIGINT, SIGTERM or SIGHUP end the program
// while it exists (unfinished::removeOnSignal); one that a killed run left behind is removed
// by the next run for the same target.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "tools/arcbuild/arcbuild.h"

namespace arcbuild {

// Writes the file's content into the temporary's descriptor (open for writing, empty); false
// with its reason in error.
typedef std::function<bool(int fd, std::string& error)> Writer;

// Writes what writer puts out to path with the given permission bits; false with the writer's
// reason, or the host's, in error.
bool writeAtomically(const std::string& path, mode_t mode, const Writer& writer,
                     std::string& error);

} // namespace arcbuild
