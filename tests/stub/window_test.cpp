// The please-wait window: its calls, in order, with their values, and its position.
#include <gtest/gtest.h>

#include "tests/stub/driver_fixture.h"

namespace {

using recplat::callsOf;
using recplat::script;
using stubtest::StubDriverTest;

// The whole call log is compared, so an added, missing or reordered call fails the test. The
// position follows from the screen size: x is (1024 - 600) / 2 = 212 and y is (768 - 80) / 2 =
// 344. Handle 0x501 is the one positioned and destroyed, while 0x502 receives the text and the
// presentation parameters.
TEST_F(StubDriverTest, StubWindowShowsAndRemovesTheWindowWithItsExactCalls) {
    script().screenWidth = 1024;
    script().screenHeight = 768;
    PleaseWaitWindow window;
    showPleaseWait(window);
    hidePleaseWait(window);
    EXPECT_EQ(recplat::calls(),
              (std::vector<std::string>{
                  "WinCreateStdWindow parent=0x1 style=0x400000 flags=0x1100 class=0xffff0005 "
                  "title=null clientStyle=0x501 module=0x0 id=0",
                  "WinSetWindowText 0x502 Please wait while Tamsel unpacks itself...",
                  "WinSetPresParam 0x502 id=1 cb=4 value=0x0",
                  "WinSetPresParam 0x502 id=3 cb=4 value=0xffffff",
                  "WinQuerySysValue 0x1 21",
                  "WinQuerySysValue 0x1 20",
                  "WinSetWindowPos 0x501 behind=0x3 x=212 y=344 cx=600 cy=80 fl=0x8b",
                  "WinQueryPointer 0x1",
                  "WinQuerySysPointer 0x1 3 0",
                  "WinSetPointer 0x1 0x72",
                  "WinSetPointer 0x1 0x71",
                  "WinDestroyWindow 0x501",
              }));
}

// The screen size goes in; x and y are the position expected for it.
struct PositionCase {
    LONG width, height, x, y;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PositionCase; without it a failing case would be printed as raw bytes.
void PrintTo(const PositionCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height;
}

class StubWindowPosition : public StubDriverTest,
                           public ::testing::WithParamInterface<PositionCase> {};

// Signed division that truncates toward zero, also on a screen smaller than the window.
TEST_P(StubWindowPosition, CentresTheFrame) {
    script().screenWidth = GetParam().width;
    script().screenHeight = GetParam().height;
    PleaseWaitWindow window;
    showPleaseWait(window);
    // Comparing the full list also demands that the window is positioned exactly once.
    EXPECT_EQ(callsOf({"WinSetWindowPos"}),
              std::vector<std::string>{
                  "WinSetWindowPos 0x501 behind=0x3 x=" + std::to_string(GetParam().x) +
                  " y=" + std::to_string(GetParam().y) + " cx=600 cy=80 fl=0x8b"});
}

// The odd sizes pin down the rounding: 1025 gives 425 / 2 = 212, 599 gives -1 / 2 = 0 and 597
// gives -3 / 2 = -1. Rounding down, as an arithmetic shift does, would give -1 and -2 for the last
// two. The empty screen gives minus half the window's size.
INSTANTIATE_TEST_SUITE_P(Screens, StubWindowPosition,
                         ::testing::Values(PositionCase{1280, 1024, 340, 472},
                                           PositionCase{1025, 769, 212, 344},
                                           PositionCase{599, 79, 0, 0},
                                           PositionCase{597, 77, -1, -1},
                                           PositionCase{0, 0, -300, -40}));

} // namespace
