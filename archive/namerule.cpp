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
    // An empty or "." component is only remembered while the walk goes on, because a later ".."
    // outranks it: "a//.." gives PARENT.
    TSNameProblem found = TSNameProblem::NONE;
    const char* end = name + len;
    // The loop has no condition of its own, so a name that ends in a separator gets one more round
    // with n = 0: "a/" is an EMPTY_COMPONENT.
    for (const char* p = name;; ++p) {
        const char* start = p;
        while (p < end && !isSeparator(*p))
            ++p;
        const std::size_t n = static_cast<std::size_t>(p - start);
        if (n == 2 && start[0] == '.' && start[1] == '.')
            return TSNameProblem::PARENT;
        if (n == 0 || (n == 1 && start[0] == '.'))
            found = TSNameProblem::EMPTY_COMPONENT;
        if (p == end)
            return found;
    }
}

// The devices of OS/2, whose names stand for the device in every directory.
const char* const DEVICES[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1",   "COM2", "COM3",    "COM4",     "COM5",
    "COM6", "COM7", "COM8", "COM9", "LPT1",   "LPT2", "LPT3",    "LPT4",     "LPT5",
    "LPT6", "LPT7", "LPT8", "LPT9", "CLOCK$", "KBD$", "SCREEN$", "POINTER$", "MOUSE$",
};

// True when the component (n bytes) before its first dot is a device's name.
bool isDeviceName(const char* start, std::size_t n) {
    // Only the part before the first dot counts: "nul.txt" has base 3 and matches NUL.
    const char* dot = static_cast<const char*>(std::memchr(start, '.', n));
    const std::size_t base = dot ? static_cast<std::size_t>(dot - start) : n;
    for (const char* device : DEVICES) {
        // Equal lengths are required, so "CONFIG" does not match CON. The table is in capitals, so
        // only the name's side needs toUpper.
        if (std::strlen(device) != base)
            continue;
        std::size_t i = 0;
        while (i < base && os2path::toUpper(start[i]) == device[i])
            ++i;
        if (i == base)
            return true;
    }
    return false;
}

} // namespace

// Works in three passes: the extractor's rule, the characters of the whole name, then its
// components. A bad character therefore wins over an earlier bad component: "con\a?" gives
// RESERVED_CHAR at offset 5, not DEVICE_NAME at 0.
TSNameProblem tsOs2NameProblem(std::size_t targetLen, const char* name, std::size_t nameLen,
                               std::size_t* at) {
    if (at)
        *at = 0;
    const TSNameProblem base = tsNameProblem(targetLen, name, nameLen);
    if (base != TSNameProblem::NONE)
        return base;
    for (std::size_t i = 0; i < nameLen; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        TSNameProblem found = TSNameProblem::NONE;
        // This test must stay ahead of strchr, which would also match a zero byte, as the end of
        // its list.
        if (c < 0x20 || c == 0x7F)
            found = TSNameProblem::CONTROL_CHAR;
        else if (std::strchr("<>\"|?*", c))
            found = TSNameProblem::RESERVED_CHAR;
        if (found != TSNameProblem::NONE) {
            if (at)
                *at = i;
            return found;
        }
    }
    const char* end = name + nameLen;
    for (const char* p = name; p < end; ++p) {
        const char* start = p;
        while (p < end && !isSeparator(*p))
            ++p;
        const std::size_t n = static_cast<std::size_t>(p - start);
        // n is at least 1 here, since tsNameProblem has already refused empty components; without
        // that, start[n - 1] would read in front of the component. The last character is judged
        // first, so "nul." is TRAILING_DOT.
        const TSNameProblem found = start[n - 1] == '.' || start[n - 1] == ' '
                                        ? TSNameProblem::TRAILING_DOT
                                    : isDeviceName(start, n) ? TSNameProblem::DEVICE_NAME
                                                             : TSNameProblem::NONE;
        if (found != TSNameProblem::NONE) {
            // The offset is that of the component's start, not of its last character:
            // "dir\nul.txt" gives 4.
            if (at)
                *at = static_cast<std::size_t>(start - name);
            return found;
        }
    }
    return TSNameProblem::NONE;
}

// The order of the tests decides which reason is given when several apply: "\a:b" is ABSOLUTE, not
// DRIVE. The empty test comes first because name[0] is read further down.
TSNameProblem tsNameProblem(std::size_t targetLen, const char* name, std::size_t nameLen) {
    if (nameLen == 0)
        return TSNameProblem::EMPTY;
    if (std::memchr(name, '\0', nameLen))
        return TSNameProblem::ZERO_BYTE;
    if (isSeparator(name[0]))
        return TSNameProblem::ABSOLUTE;
    if (std::memchr(name, ':', nameLen))
        return TSNameProblem::DRIVE;
    const TSNameProblem components = componentProblem(name, nameLen);
    if (components != TSNameProblem::NONE)
        return components;
    // No separator is counted between the two, as the target path stands directly in front: 200 +
    // 55 bytes are taken, 200 + 56 are refused.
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
    case TSNameProblem::RESERVED_CHAR:
        return "name holds a character that OS/2 reserves (< > \" | ? *)";
    case TSNameProblem::CONTROL_CHAR:
        return "name holds a control character";
    case TSNameProblem::TRAILING_DOT:
        return "a component ends in a dot or a space, which OS/2 drops";
    case TSNameProblem::DEVICE_NAME:
        return "a component is the name of an OS/2 device";
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return "";
}

TSNameProblem tsFileNameProblem(const char* targetPath, const TSFileHeader& header) {
    const std::size_t targetLen = tsFieldLength(targetPath, sizeof(TSArcHeader::targetPath));
    const std::size_t nameLen = tsFieldLength(header.name, sizeof header.name);
    // A length that fills the field means no terminating zero was found, so the name is refused
    // before its characters are looked at.
    if (nameLen >= sizeof header.name)
        return TSNameProblem::TOO_LONG;
    return tsNameProblem(targetLen, header.name, nameLen);
}
