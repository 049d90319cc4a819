// The extraction's name rule, with its reasons.
#include "archive/namerule.h"

#include <cstring>

#include "archive/limits.h"
#include "archive/records.h"
#include "platform/os2path.h"

namespace {

using os2path::isSeparator;

// The problem of the components of name: PARENT for a ".." component, EMPTY_COMPONENT for an
// empty or "." one, else NONE.
TSNameProblem componentProblem(const char* name, std::size_t len) {
    TSNameProblem found = TSNameProblem::NONE;
    const char* end = name + len;
    // Stepping over a separator always starts another component, even at the end of the name: for
    // "a/" the second round begins at end with n = 0, so a trailing separator counts as an empty
    // component.
    for (const char* p = name;; ++p) {
        const char* start = p;
        while (p < end && !isSeparator(*p))
            ++p;
        const std::size_t n = static_cast<std::size_t>(p - start);
        if (n == 2 && start[0] == '.' && start[1] == '.')
            return TSNameProblem::PARENT;
        // Only remembered, not returned, so that a later ".." still decides: "a/./.." gives
        // PARENT.
        if (n == 0 || (n == 1 && start[0] == '.'))
            found = TSNameProblem::EMPTY_COMPONENT;
        if (p == end)
            return found;
    }
}

} // namespace

TSNameProblem tsNameProblem(std::size_t targetLen, const char* name, std::size_t nameLen) {
    // Must come first, since the separator test below reads name[0].
    if (nameLen == 0)
        return TSNameProblem::EMPTY;
    if (std::memchr(name, '\0', nameLen))
        return TSNameProblem::ZERO_BYTE;
    // Tested before the components, where the empty one in front of the separator would give
    // EMPTY_COMPONENT instead.
    if (isSeparator(name[0]))
        return TSNameProblem::ABSOLUTE;
    if (std::memchr(name, ':', nameLen))
        return TSNameProblem::DRIVE;
    const TSNameProblem components = componentProblem(name, nameLen);
    if (components != TSNameProblem::NONE)
        return components;
    // No separator is added to the sum: a target of 200 bytes takes a name of 55, while 56 is
    // refused.
    if (targetLen + nameLen > TSARC_MAX_PATH_LENGTH)
        return TSNameProblem::TOO_LONG;
    return TSNameProblem::NONE;
}

const char* tsNameProblemText(TSNameProblem problem) {
    switch (problem) {
    case TSNameProblem::NONE:
        return "";
    case TSNameProblem::EMPTY:
        return "empty name";
    case TSNameProblem::ZERO_BYTE:
        return "name holds a zero byte";
    case TSNameProblem::ABSOLUTE:
        return "absolute name";
    case TSNameProblem::DRIVE:
        return "name holds a \":\" (taken for a drive)";
    case TSNameProblem::PARENT:
        return "name has a \"..\" component";
    case TSNameProblem::EMPTY_COMPONENT:
        return "name has an empty or \".\" component";
    case TSNameProblem::TOO_LONG:
        return "path too long";
    }
    return "";
}

TSNameProblem tsFileNameProblem(const char* targetPath, const TSFileHeader& header) {
    // A target path without an end needs no test of its own: its length of 256 exceeds the limit
    // with any name, though an earlier problem of the name is reported first.
    const std::size_t targetLen = tsFieldLength(targetPath, sizeof(TSArcHeader::targetPath));
    const std::size_t nameLen = tsFieldLength(header.name, sizeof header.name);
    if (nameLen >= sizeof header.name)
        return TSNameProblem::TOO_LONG;
    return tsNameProblem(targetLen, header.name, nameLen);
}
