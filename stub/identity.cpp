// What the stub's executable says about itself: its build-level description and its icon, each
// in a section of its own so that tools can find them without running the program.
//
// The icon wrapper, all fields little-endian:
//   offset  size  field
//   0       4     magic "RSRC"
//   4       2     resource type, 1 (a pointer or icon)
//   6       2     resource id, 1
//   8       2     width in pixels, 32
//   10      2     height in pixels, 32
//   12      4     size of the image data that follows, 256
//   16      128   image mask: 32 rows of 4 bytes, top row first, bit 7 of each byte leftmost;
//                 1 is dark, 0 is light
//   144     128   transparency mask, laid out alike; 1 is transparent
#include <cstddef>
#include <cstdint>

#ifndef OS2STUB_VERSION
#error "OS2STUB_VERSION must give the stub's version"
#endif

namespace {

constexpr int ICON_SIZE = 32;
constexpr int ICON_ROW_BYTES = ICON_SIZE / 8;
constexpr int ICON_MASK_BYTES = ICON_ROW_BYTES * ICON_SIZE;
constexpr int ICON_HEADER_BYTES = 16;
constexpr int ICON_RESOURCE_BYTES = ICON_HEADER_BYTES + 2 * ICON_MASK_BYTES;

// A parcel with an arrow into it. '#' dark, '.' light, ' ' transparent.
constexpr const char* ICON_ART[ICON_SIZE] = {
    "                                ", "              ####              ",
    "              #..#              ", "              #..#              ",
    "              #..#              ", "              #..#              ",
    "              #..#              ", "          #####..#####          ",
    "           #........#           ", "            #......#            ",
    "             #....#             ", "              #..#              ",
    "    ########## ## ##########    ", "   #........#      #........#   ",
    "  #........#        #........#  ", " ############################## ",
    " #............................# ", " #............................# ",
    " #..........########..........# ", " #..........#......#..........# ",
    " #..........########..........# ", " #............................# ",
    " #............................# ", " #............................# ",
    " #............................# ", " #............................# ",
    " #............................# ", " #............................# ",
    " #............................# ", " #............................# ",
    " ############################## ", "                                ",
};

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
    put16(r, 4, 1);
    put16(r, 6, 1);
    put16(r, 8, ICON_SIZE);
    put16(r, 10, ICON_SIZE);
    put16(r, 12, 2 * ICON_MASK_BYTES);
    put16(r, 14, 0);
    for (int y = 0; y < ICON_SIZE; ++y) {
        for (int x = 0; x < ICON_SIZE; ++x) {
            unsigned char bit = static_cast<unsigned char>(0x80 >> (x % 8));
            int at = y * ICON_ROW_BYTES + x / 8;
            char c = ICON_ART[y][x];
            if (c == '#') {
                r.bytes[ICON_HEADER_BYTES + at] |= bit;
            } else if (c == ' ') {
                r.bytes[ICON_HEADER_BYTES + ICON_MASK_BYTES + at] |= bit;
            }
        }
    }
    return r;
}

// The vendor field is the stub's own maker; the version is the stub's.
__attribute__((section(".tamsel_description"), used)) const char stubBuildLevel[] =
    "@#Tamsel Project:" OS2STUB_VERSION "#@Tamsel self-extracting archive EXE stub";

__attribute__((section(".tamsel_icon"), used)) const IconResource stubIcon = makeIcon();

} // namespace
