// How the POSIX build of an executable carries its identity: its build-level description and
// its icon, each in an ELF section of its own, so that tools find them without running the
// program. An executable states its own with OS2_EXECUTABLE_IDENTITY in one of its own sources
// (not in a library member that the linker might leave out); the contents are the
// executable's, the host form is this backend's.
//
// The icon wrapper, all fields little-endian:
//   offset  size  field
//   0       4     magic "RSRC"
//   4       2     resource type, 1 (a pointer or icon)
//   6       2     resource id
//   8       2     width in pixels
//   10      2     height in pixels
//   12      4     size of the image data that follows: two masks
//   16      n     image mask: one row of size / 8 bytes per pixel row, top row first, bit 7 of
//                 each byte leftmost; 1 is dark, 0 is light
//   16 + n  n     transparency mask, laid out alike; 1 is transparent
#pragma once

#include <cstddef>
#include <cstdint>

namespace posixidentity {

constexpr int ICON_HEADER_BYTES = 16;
constexpr std::uint16_t RESOURCE_TYPE_POINTER = 1;

// The wrapper of a square icon of Size pixels.
template <int Size> struct IconResource {
    static constexpr int ROW_BYTES = Size / 8;
    static constexpr int MASK_BYTES = ROW_BYTES * Size;
    unsigned char bytes[ICON_HEADER_BYTES + 2 * MASK_BYTES];
};

template <int Size> constexpr void put16(IconResource<Size>& r, int at, std::uint16_t v) {
    r.bytes[at] = static_cast<unsigned char>(v & 0xFF);
    r.bytes[at + 1] = static_cast<unsigned char>(v >> 8);
}

// The icon of id from its art, top row first: '#' dark, '.' light, ' ' transparent.
template <int Size> constexpr IconResource<Size> makeIcon(int id, const char* const (&art)[Size]) {
    static_assert(Size % 8 == 0, "an icon's rows are whole bytes");
    typedef IconResource<Size> Icon;
    Icon r{};
    r.bytes[0] = 'R';
    r.bytes[1] = 'S';
    r.bytes[2] = 'R';
    r.bytes[3] = 'C';
    put16(r, 4, RESOURCE_TYPE_POINTER);
    put16(r, 6, static_cast<std::uint16_t>(id));
    put16(r, 8, Size);
    put16(r, 10, Size);
    put16(r, 12, 2 * Icon::MASK_BYTES);
    put16(r, 14, 0);
    for (int y = 0; y < Size; ++y) {
        for (int x = 0; x < Size; ++x) {
            const unsigned char bit = static_cast<unsigned char>(0x80 >> (x % 8));
            const int at = y * Icon::ROW_BYTES + x / 8;
            const char c = art[y][x];
            if (c == '#')
                r.bytes[ICON_HEADER_BYTES + at] |= bit;
            else if (c == ' ')
                r.bytes[ICON_HEADER_BYTES + Icon::MASK_BYTES + at] |= bit;
        }
    }
    return r;
}

// The description with its terminator.
template <std::size_t N> struct Description { char text[N]; };

template <std::size_t N> constexpr Description<N> makeDescription(const char (&text)[N]) {
    Description<N> d{};
    for (std::size_t i = 0; i < N; ++i)
        d.text[i] = text[i];
    return d;
}

} // namespace posixidentity

// Places the executable's description (a string constant) and its icon (id, and the art of
// makeIcon). "retain" keeps both sections through the linker's garbage collection: no code
// refers to them.
#define OS2_EXECUTABLE_IDENTITY(DESCRIPTION, ICON_ID, ICON_ART)                                    \
    namespace {                                                                                    \
    __attribute__((section(".tamsel_description"), used, retain))                                  \
    const auto executableDescription = posixidentity::makeDescription(DESCRIPTION);                \
    __attribute__((section(".tamsel_icon"), used, retain)) const auto executableIcon =             \
        posixidentity::makeIcon(ICON_ID, ICON_ART);                                                \
    }
