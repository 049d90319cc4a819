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
// installer's version in its file). codePage, when not empty, is the code page the names
// were converted to: names outside ASCII draw no warning, and names that differ only in that
// code page's case clash.
std::vector<Finding> checkRecipe(const ArchiveSpec& recipe,
                                 const std::vector<std::string>& sourceDirs,
                                 const std::string& codePage = "");

// Why OS/2 cannot create name behind targetPath, in words that show the offending character or
// component; "" when it can.
std::string os2NameRefusal(const std::string& targetPath, const std::string& name);

// Converts bare LF line ends of script to CR LF; true when it changed anything.
bool convertLineEnds(std::string& script);

} // namespace arcbuild
