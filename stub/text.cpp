// Bounded text helpers: every buffer of the driver is fixed in size, so a text that does not
// fit is refused rather than cut, except for the error message, which is cut to fit.
#include <cstring>
#include <initializer_list>

#include "stub/stub.h"

bool textCopy(char* destination, std::size_t size, const char* source) {
    std::size_t n = std::strlen(source);
    if (n >= size) {
        return false;
    }
    std::memcpy(destination, source, n + 1);
    return true;
}

bool textAppend(char* destination, std::size_t size, const char* source) {
    std::size_t used = std::strlen(destination);
    if (used >= size) {
        return false;
    }
    return textCopy(destination + used, size - used, source);
}

static void appendCut(char* destination, std::size_t size, const char* source) {
    std::size_t used = std::strlen(destination);
    std::size_t room = size - 1 - used;
    std::size_t n = std::strlen(source);
    if (n > room) {
        n = room;
    }
    std::memcpy(destination + used, source, n);
    destination[used + n] = '\0';
}

void setErrorMessage(const char* a, const char* b, const char* c, const char* d) {
    errorMessage[0] = '\0';
    for (const char* part : {a, b, c, d}) {
        if (part != nullptr) {
            appendCut(errorMessage, sizeof errorMessage, part);
        }
    }
}
