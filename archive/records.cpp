// Helpers for the fixed-width text fields of the archive records.
#include "archive/records.h"

std::size_t tsFieldLength(const char* field, std::size_t width) {
    std::size_t n = 0;
    while (n < width && field[n] != '\0')
        ++n;
    return n;
}
