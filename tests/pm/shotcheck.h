// Checks on screenshots that more than one X11 test makes.
#pragma once

#include <cstdint>

#include "tests/pm/x11support.h"

namespace pmtest {

constexpr std::uint32_t WHITE = 0xFFFFFF;
constexpr std::uint32_t BLACK = 0x000000;

// The bounding box and number of the pixels of one colour inside a rectangle.
struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    int count = 0;
};
Box findColour(const Shot& s, std::uint32_t colour, int x0, int y0, int x1, int y1);

// The please-wait window on a black desktop of any size: 600 x 80 at the centre, a dark
// outline, a white client with black text centred in it, and nothing else white on the screen.
void expectPleaseWait(const Shot& shot);

} // namespace pmtest
