// OS/2 path syntax: see os2path.h.
#include "platform/os2path.h"

#include <cstring>

namespace os2path {

unsigned driveOf(const char* path) {
    if (!path)
        return 0;
    const char letter = toUpper(path[0]);
    // The letter test comes first, so an empty path stops at its terminator and path[1] is not
    // read. "c:\x" gives 'C' - 'A' + 1 = 3.
    if (letter < 'A' || letter > 'Z' || path[1] != ':')
        return 0;
    return static_cast<unsigned>(letter - 'A' + 1);
}

bool equalNoCase(const char* a, const char* b) {
    // Testing only *a is enough: when b ends first, its terminator differs from *a and stops the
    // loop.
    for (; *a && toUpper(*a) == toUpper(*b); ++a, ++b) {
    }
    return toUpper(*a) == toUpper(*b);
}

std::vector<std::string> components(const char* path) {
    std::vector<std::string> parts;
    for (const char* p = path; *p;) {
        while (isSeparator(*p))
            ++p;
        const char* start = p;
        while (*p && !isSeparator(*p))
            ++p;
        // False only after trailing separators or for an empty path: "\a\\b\" yields "a" and "b".
        if (p != start)
            parts.emplace_back(start, p);
    }
    return parts;
}

bool isSafeBelowRoot(const char* name) {
    if (!name || !*name || isSeparator(name[0]) || std::strchr(name, ':'))
        return false;
    for (const char* p = name;; ++p) {
        const char* start = p;
        while (*p && !isSeparator(*p))
            ++p;
        const std::size_t len = static_cast<std::size_t>(p - start);
        // Length 0 catches a doubled or trailing separator, so "a\" fails; "..." has length 3 and
        // passes.
        if (len == 0 || (len == 1 && start[0] == '.') ||
            (len == 2 && start[0] == '.' && start[1] == '.'))
            return false;
        if (!*p)
            return true;
    }
}

bool isOneComponent(const char* name) {
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    // Unlike isSafeBelowRoot, this lets a colon through.
    for (const char* p = name; *p; ++p)
        if (isSeparator(*p))
            return false;
    return true;
}

} // namespace os2path
