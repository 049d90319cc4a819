// What arcbuild checks before it writes: what the extractor would refuse or mangle is refused,
// with the offending name; what is legal but likely a mistake is a warning.
#pragma once

#include <string>
#include <vector>

#include "tools/arcbuild/arcbuild.h"

namespace arcbuild {

struct Finding {
    bool refusal;        // false: a warning
    std::string subject; // the offending name, package or file
    std::string reason;
};

// Checks the recipe; sourceDirs[i] is the directory package i was read from (to probe the
// installer's version in its file).
std::vector<Finding> checkRecipe(const ArchiveSpec& recipe,
                                 const std::vector<std::string>& sourceDirs);

// Converts bare LF line ends of script to CR LF; true when it changed anything.
bool convertLineEnds(std::string& script);

} // namespace arcbuild
