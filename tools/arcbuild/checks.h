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
// installer's version in its file). With codePage set, names outside ASCII are to be
// converted to it and draw no warning.
std::vector<Finding> checkRecipe(const ArchiveSpec& recipe,
                                 const std::vector<std::string>& sourceDirs, bool codePage = false);

// Why OS/2 cannot create name behind targetPath, in words that show the offending character or
// component; "" when it can.
std::string os2NameRefusal(const std::string& targetPath, const std::string& name);

// Converts bare LF line ends of script to CR LF; true when it changed anything.
bool convertLineEnds(std::string& script);

} // namespace arcbuild
