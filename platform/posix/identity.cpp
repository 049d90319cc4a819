// The POSIX build's form of the stub's identity: its build-level description and its icon, each
// in an ELF section of its own, so that tools find them without running the program. Compiled
// into the executable itself (not into a library member that the linker might leave out).
//
// The icon wrapper, all fields little-endian:
//   offset  size  field
//   0       4     magic "RSRC"
//   4       2     resource type, 1 (a pointer or icon)
//   6       2     resource id
//   8       2     width in pixels
//   10      2     height in pixels
//   12      4     size of the image data that follows, 256
//   16      128   image mask: 32 rows of 4 bytes, top row first, bit 7 of each byte leftmost;
//                 1 is dark, 0 is light
//   144     128   transparency mask, laid out alike; 1 is transparent
#include <cstddef>
#include <cstdint>

#include "stub/identity.h"

namespace {

constexpr int ICON_ROW_BYTES = STUB_ICON_SIZE / 8;
constexpr int ICON_MASK_BYTES = ICON_ROW_BYTES * STUB_ICON_SIZE;
constexpr int ICON_HEADER_BYTES = 16;
constexpr int ICON_RESOURCE_BYTES = ICON_HEADER_BYTES + 2 * ICON_MASK_BYTES;
constexpr std::uint16_t RESOURCE_TYPE_POINTER = 1;

struct IconResource {
    unsigned char bytes[ICON_RESOURCE_BYTES];
};

constexpr void put16(IconResource& r, int at, std::uint16_t v) {
    r.bytes[at] = static_cast<unsigned char>(v & 0xFF);
    r.bytes[at + 1] = static_cast<unsigned char>(v >> 8);
}

constexpr IconResource makeIcon() {
    IconResource r{};
    r.bytes[0] = 'R';
    r.bytes[1] = 'S';
    r.bytes[2] = 'R';
    r.bytes[3] = 'C';
    put16(r, 4, RESOURCE_TYPE_POINTER);
    put16(r, 6, STUB_ICON_ID);
    put16(r, 8, STUB_ICON_SIZE);
    put16(r, 10, STUB_ICON_SIZE);
    put16(r, 12, 2 * ICON_MASK_BYTES);
    put16(r, 14, 0);
    for (int y = 0; y < STUB_ICON_SIZE; ++y) {
        for (int x = 0; x < STUB_ICON_SIZE; ++x) {
            const unsigned char bit = static_cast<unsigned char>(0x80 >> (x % 8));
            const int at = y * ICON_ROW_BYTES + x / 8;
            const char c = STUB_ICON_ART[y][x];
            if (c == '#')
                r.bytes[ICON_HEADER_BYTES + at] |= bit;
            else if (c == ' ')
                r.bytes[ICON_HEADER_BYTES + ICON_MASK_BYTES + at] |= bit;
        }
    }
    return r;
}

struct Description {
    char text[sizeof(STUB_BUILD_LEVEL)];
};

constexpr Description makeDescription() {
    Description d{};
    for (std::size_t i = 0; i < sizeof(d.text); ++i)
        d.text[i] = STUB_BUILD_LEVEL[i];
    return d;
}

// "retain" keeps both sections through the linker's garbage collection: no code refers to them.
__attribute__((section(".tamsel_description"), used, retain)) const Description stubDescription =
    makeDescription();

__attribute__((section(".tamsel_icon"), used, retain)) const IconResource stubIcon = makeIcon();

} // namespace
