#include "tests/pm/shotcheck.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace pmtest {

Box findColour(const Shot& s, std::uint32_t colour, int x0, int y0, int x1, int y1) {
    Box b;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (s.at(x, y) == colour) {
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
                ++b.count;
            }
    return b;
}

void expectPleaseWait(const Shot& shot) {
    // Centred in OS/2 terms, y from the bottom: the top edge is at
    // height - (height - 80) / 2 - 80, the same as (height - 80) / 2 for an even height.
    const int cx = 600, cy = 80;
    const int left = (shot.cx - cx) / 2, top = shot.cy - (shot.cy - cy) / 2 - cy;
    Box window = findColour(shot, WHITE, 0, 0, shot.cx, shot.cy);
    EXPECT_EQ(window.left, left + 3);
    EXPECT_EQ(window.top, top + 3);
    EXPECT_EQ(window.right, left + cx - 4);
    EXPECT_EQ(window.bottom, top + cy - 4);
    // The border is drawn: a dark outline at the window's edge, the desktop right outside it.
    EXPECT_EQ(shot.at(left, top + 40), 0x404040u);
    EXPECT_EQ(shot.at(left + cx - 1, top + 40), 0x404040u);
    EXPECT_EQ(shot.at(left - 1, top + 40), BLACK) << "desktop";
    EXPECT_EQ(shot.at(left + cx, top + 40), BLACK) << "desktop";

    // The client holds white and black only, and the black text sits in its middle.
    Box text = findColour(shot, BLACK, left + 3, top + 3, left + cx - 3, top + cy - 3);
    Box white = findColour(shot, WHITE, left + 3, top + 3, left + cx - 3, top + cy - 3);
    EXPECT_EQ(text.count + white.count, (cx - 6) * (cy - 6));
    ASSERT_GT(text.count, 200) << "text pixels";
    EXPECT_GT(text.right - text.left, 200) << "a line of some 40 characters";
    EXPECT_NEAR(text.left + text.right, 2 * left + cx - 1, 4) << "centred horizontally";
    EXPECT_NEAR(text.top + text.bottom, 2 * top + cy - 1, 6) << "centred vertically";
}

} // namespace pmtest
