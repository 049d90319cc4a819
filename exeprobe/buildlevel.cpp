// The build-level description "@#vendor:version#@text" and the version probe built on it.
#include <cstdlib>
#include <cstring>

#include "exeprobe/exeprobe.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal conversion without a range check: blanks, one sign, digits up to the first
// non-digit. The value wraps modulo 2^32 instead of overflowing, so any text is safe.
std::int32_t toInt(const char* s) {
    while (isBlank(*s))
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    std::uint32_t value = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        value = value * 10u + static_cast<std::uint32_t>(*s - '0');
    if (negative)
        value = 0u - value;
    return static_cast<std::int32_t>(value);
}

// Splits "major.minor.revision[...]" in place. Fewer than two dots store nothing.
void parseVersion(char* version, std::int32_t* major, std::int32_t* minor, std::int32_t* revision) {
    char* first = std::strchr(version, '.');
    if (!first)
        return;
    *first = '\0';
    char* second = std::strchr(first + 1, '.');
    if (!second)
        return;
    *second = '\0';
    *major = toInt(version);
    *minor = toInt(first + 1);
    *revision = toInt(second + 1); // converts up to a further dot, if any
}

} // namespace

char* copySpan(const char* begin, const char* end) {
    if (!begin || !end || end <= begin)
        return nullptr;
    const std::size_t n = static_cast<std::size_t>(end - begin);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, begin, n);
    copy[n] = '\0';
    return copy;
}

void exeSplitDescription(ExeInfo* info) {
    if (!info || !info->description)
        return;
    const char* open = std::strstr(info->description, "@#");
    if (!open)
        return;
    const char* body = open + 2;
    const char* close = std::strstr(body, "#@");
    if (!close)
        return;
    // The colon may stand anywhere behind "@#", even behind the closing marker.
    const char* colon = std::strchr(body, ':');
    if (!colon)
        return;
    info->vendor = copySpan(body, colon);
    info->version = copySpan(colon + 1, close);
    const char* text = close + 2;
    while (*text == ' ')
        ++text;
    if (*text)
        info->descriptionText = copySpan(text, text + std::strlen(text));
}

// Returns 1 whenever the description was read, also when it holds no version (no build-level
// markers, no colon, nothing between colon and "#@"): the numbers then stay 0, which every
// caller reads as too old, and 0 stays reserved for a file that could not be read.
int probeExeVersion(PCSZ path, std::int32_t* major, std::int32_t* minor, std::int32_t* revision) {
    std::int32_t unused[3];
    if (!major)
        major = &unused[0];
    if (!minor)
        minor = &unused[1];
    if (!revision)
        revision = &unused[2];
    *major = 0;
    *minor = 0;
    *revision = 0;
    ExeInfo* info = nullptr;
    if (exeOpen(path, &info) != NO_ERROR)
        return 0;
    if (exeReadDescription(info) != NO_ERROR) {
        exeClose(info);
        return 0;
    }
    if (info->version)
        parseVersion(info->version, major, minor, revision);
    exeClose(info);
    return 1;
}
