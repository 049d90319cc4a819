/*
 * Scans left to right, copying printable ASCII and whole UTF-8 sequences and escaping the rest one
 * byte at a time, so a broken sequence never swallows the valid text behind it.
 */
#include "platform/printable.h"

#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at text[i] that is no C1 control, else 0.
std::size_t sequenceLength(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t n = 0;
    unsigned long cp = 0, least = 0;
    // C0 and C1 could only begin overlong forms of ASCII, and leads above F4 would exceed
    // U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2, cp = lead & 0x1F, least = 0xA0; // U+0080..U+009F are the C1 controls
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3, cp = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4, cp = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // The caller keeps i below the size, so this cannot wrap; a sequence cut off by the end is
    // invalid.
    if (text.size() - i < n)
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (byte(i + k) & 0x3F);
    }
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    // The minimum refuses overlong forms: E0 80 AF decodes to 0x2F, below 0x800.
    return cp >= least && cp <= 0x10FFFF && !surrogate ? n : 0;
}

} // namespace

std::string printableText(const std::string& text, bool keepLineFeeds) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c >= 0x20 && c < 0x7F) || (c == '\n' && keepLineFeeds)) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const std::size_t n = c >= 0x80 ? sequenceLength(text, i) : 0;
        if (n != 0) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        // Room for the backslash, x, two digits and the terminator.
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
        ++i;
    }
    return out;
}
