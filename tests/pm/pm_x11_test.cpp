// Real windows on a private Xvfb server: the please-wait window and the error box, seen
// through screenshots and driven with xdotool as a user would.
#include <fstream>

#include <gtest/gtest.h>

#include "stub/stub.h"
#include "tests/pm/shotcheck.h"
#include "tests/pm/x11support.h"
#include "tests/support/sandbox.h"

using namespace pmtest;

namespace {

// The box test computes the expected position from this width and SCREEN_CY, and the ready line of
// the please-wait test spells both out as 1280 721, so a change here needs one there too.
constexpr int SCREEN_CX = 1280;
// An odd height: a frame whose y were taken from the top would land one pixel too high.
constexpr int SCREEN_CY = 721;

// Gives each test a server of its own, so screenshots and window searches find only what that
// test's helper has mapped. The small wrappers below pass this server's display on to the shared
// functions.
class PmX11 : public testsupport::SandboxTest {
  protected:
    void SetUp() override {
        if (findProgram("Xvfb").empty() || findProgram("xdotool").empty())
            GTEST_SKIP() << "Xvfb or xdotool is not installed";
        server = std::make_unique<Xvfb>(SCREEN_CX, SCREEN_CY);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // display.
        ASSERT_TRUE(server->running()) << "Xvfb did not start";
    }

    std::vector<std::string> env(bool noX11 = false) const {
        return {"DISPLAY=" + server->display(), noX11 ? "OS2STUB_NO_X11=1" : "OS2STUB_NO_X11"};
    }
    std::string xdotool(const std::vector<std::string>& args, int* status = nullptr) const {
        return pmtest::xdotool(server->display(), args, status);
    }
    std::string findWindow(const std::string& name) const {
        return waitForWindow(server->display(), {"--name", name});
    }
    // The id must not be empty, since std::stoul throws on it; callers assert that first. EXPECT
    // is used because an ASSERT cannot return from a function with a result.
    Rect rect(const std::string& id) const {
        Rect r;
        EXPECT_TRUE(windowRect(server->display(), std::stoul(id), r));
        return r;
    }
    std::string read(const std::string& rel) const { return sandbox.read(rel); }

    std::unique_ptr<Xvfb> server;
};

TEST_F(PmX11, PleaseWaitWindowIsCentredWhiteWithCentredBlackText) {
    // The helper writes the ready file under another name and renames it once the window call has
    // returned, so its existence means complete contents. The window then stays up until the test
    // creates go.
    Child helper({PM_X11_HELPER, "wait", (sandbox / "ready").string(), (sandbox / "go").string()},
                 env(), sandbox / "out", sandbox / "err");
    ASSERT_TRUE(waitForFile(sandbox / "ready")) << read("err");
    // The screen size came from the display, not the terminal default.
    EXPECT_EQ(read("ready"), "x11 1280 721\n");

    Shot shot;
    ASSERT_TRUE(screenshot(server->display(), shot));
    expectPleaseWait(shot);
    sandbox.write("go", "");
    EXPECT_EQ(helper.wait(), 1) << "WinTerminate's result is the exit status";
    ASSERT_TRUE(screenshot(server->display(), shot));
    EXPECT_EQ(findColour(shot, WHITE, 0, 0, shot.cx, shot.cy).count, 0) << "window destroyed";
}

TEST_F(PmX11, NoX11ForcesTheTerminalRendering) {
    Child helper({PM_X11_HELPER, "wait", (sandbox / "ready").string(), (sandbox / "go").string()},
                 env(true), sandbox / "out", sandbox / "err");
    ASSERT_TRUE(waitForFile(sandbox / "ready"));
    // This size differs from the server's 1280 x 721, which shows that the helper did not ask the
    // display.
    EXPECT_EQ(read("ready"), "terminal 1024 768\n");
    Shot shot;
    ASSERT_TRUE(screenshot(server->display(), shot));
    EXPECT_EQ(findColour(shot, WHITE, 0, 0, shot.cx, shot.cy).count, 0);
    sandbox.write("go", "");
    EXPECT_EQ(helper.wait(), 1);
    // Read after the helper has exited, so its output is complete.
    EXPECT_EQ(read("err"), "Please wait while Tamsel unpacks itself...\n");
}

// A server that stops answering while the window is up: the change that it does not answer is
// waited for a few seconds, then the window's text goes to the terminal, as it is now, and the
// program goes on to its end.
TEST_F(PmX11, AWindowUpWhenTheServerStopsGoesOnOnTheTerminal) {
    Child helper({PM_X11_HELPER, "change", (sandbox / "ready").string(), (sandbox / "go").string(),
                  "Still unpacking..."},
                 env(), sandbox / "out", sandbox / "err");
    ASSERT_TRUE(waitForFile(sandbox / "ready")) << read("err");
    server->stop();
    sandbox.write("go", "");
    const int status = helper.wait(15000);
    server->resume();
    EXPECT_EQ(status, 1) << "the helper hung on the stopped server";
    EXPECT_EQ(read("err"), "Still unpacking...\n");
}

enum class Dismiss { Enter, ClickOk, Close };

// gtest finds this by argument-dependent lookup when it prints a parameter, so it must stay in the
// namespace of Dismiss. Close prints as 2.
void PrintTo(Dismiss d, std::ostream* os) {
    *os << static_cast<int>(d);
}

class PmX11Box : public PmX11, public ::testing::WithParamInterface<Dismiss> {};

TEST_P(PmX11Box, ShowsTitleIconAndLinesAndReturnsOkWhenDismissed) {
    Child helper({PM_X11_HELPER, "box", "First line of the message\nSecond line"}, env(),
                 sandbox / "out", sandbox / "err");
    std::string id = findWindow("Tamsel: Error");
    ASSERT_FALSE(id.empty()) << "no window titled Tamsel: Error; " << read("err");
    unsigned long window = std::stoul(id);
    EXPECT_EQ(netWmName(server->display(), window), "Tamsel: Error");

    Rect box = rect(id);
    ASSERT_GT(box.cx, 0);
    EXPECT_EQ(box.x, (SCREEN_CX - box.cx) / 2) << "centred";
    // This centring rounds from the top, while expectPleaseWait rounds from the bottom. For a
    // height of 80 on 721 rows this formula gives 320 and that one 321.
    EXPECT_EQ(box.y, (SCREEN_CY - box.cy) / 2) << "centred";
    // The button is a window of its own. The name is a regular expression, and the anchors keep it
    // from matching a longer title that contains OK.
    std::string ok = findWindow("^OK$");
    ASSERT_FALSE(ok.empty()) << "the OK button";
    Rect button = rect(ok);

    Shot shot;
    ASSERT_TRUE(screenshot(server->display(), shot));
    int x0 = box.x, y0 = box.y, x1 = x0 + box.cx, y1 = y0 + box.cy;
    Box icon = findColour(shot, 0xCC0000, x0, y0, x1, y1);
    EXPECT_GT(icon.count, 400) << "the red disc of the error icon";
    EXPECT_LE(icon.right - icon.left, 32);
    // A Box holds inclusive edges but findColour takes exclusive right and bottom limits, hence
    // the + 1. If no red was found, left is still 1 << 30 and the search covers nothing.
    Box cross = findColour(shot, WHITE, icon.left, icon.top, icon.right + 1, icon.bottom + 1);
    EXPECT_GT(cross.count, 30) << "the white cross";
    // Two separate bands of text rows right of the icon, above the button: the line feed was
    // honoured.
    int bands = 0;
    bool inBand = false;
    for (int y = y0; y < button.y; ++y) {
        bool ink = findColour(shot, BLACK, icon.right + 4, y, x1, y + 1).count > 0;
        if (ink && !inBand)
            ++bands;
        // Remembers the row above, so a band counts once, at its first row with ink: blank, ink,
        // ink, blank, ink makes 2.
        inBand = ink;
    }
    EXPECT_EQ(bands, 2);
    // The inset of 2 pixels on each side keeps the button's outline out of the count.
    Box label = findColour(shot, BLACK, button.x + 2, button.y + 2, button.x + button.cx - 2,
                           button.y + button.cy - 2);
    EXPECT_GT(label.count, 20) << "the button's label";
    // The -1 stands for a timeout here: the helper is still running after 100 ms and can be waited
    // for again below.
    EXPECT_EQ(helper.wait(100), -1) << "the box waits for the user";

    switch (GetParam()) {
    case Dismiss::Enter: {
        int status = -1;
        // xdotool sends a press and then a release to the window. If the box went away on the
        // press, the release would address a window that no longer exists and the status would not
        // be 0.
        xdotool({"key", "--window", id, "Return"}, &status);
        EXPECT_EQ(status, 0) << "the box outlived the key's release";
        break;
    }
    case Dismiss::ClickOk:
        // The position is relative to the button's top left corner, 20 right and 10 down, and the
        // click follows in the same run.
        xdotool({"mousemove", "--window", ok, "20", "10", "click", "1"});
        break;
    case Dismiss::Close:
        closeWindow(server->display(), window);
        break;
    }
    EXPECT_EQ(helper.wait(), 1);
    EXPECT_EQ(read("out"), "1\n") << "MBID_OK";
}

// The stub's longest message is one line of about 200 characters: the box wraps it at blanks
// so that it stays on the screen, and keeps every word. How many lines it takes depends on the
// fonts the server has: three in a Helvetica, two in the built-in fixed font.
TEST_F(PmX11, ALongMessageIsWrappedToFitTheScreen) {
    const std::string message = NO_INSTALLER_MESSAGE;
    Child helper({PM_X11_HELPER, "box", message}, env(), sandbox / "out", sandbox / "err");
    std::string id = findWindow("Tamsel: Error");
    ASSERT_FALSE(id.empty()) << read("err");
    Rect box = rect(id);
    EXPECT_GT(box.x, 0) << "the box fits on the screen";
    EXPECT_LE(box.x + box.cx, SCREEN_CX);
    std::string ok = findWindow("^OK$");
    ASSERT_FALSE(ok.empty());
    Rect button = rect(ok);
    Shot shot;
    ASSERT_TRUE(screenshot(server->display(), shot));
    int bands = 0;
    bool inBand = false;
    for (int y = box.y; y < button.y; ++y) {
        // A fixed offset of 56 pixels skips the icon, where the box test measures the disc. Bands
        // are counted in the same way as there.
        bool ink = findColour(shot, BLACK, box.x + 56, y, box.x + box.cx, y + 1).count > 0;
        if (ink && !inBand)
            ++bands;
        inBand = ink;
    }
    EXPECT_GE(bands, 2) << "wrapped into several lines";
    xdotool({"key", "--window", id, "Return"});
    EXPECT_EQ(helper.wait(), 1);
}

// The pixels of the box that shows text, with LC_ALL=locale; the box is dismissed after.
struct BoxImage {
    int cx = 0, cy = 0;
    std::vector<std::uint32_t> rgb;
};

BoxImage shownBox(const Xvfb& server, const testsupport::Sandbox& sandbox, const std::string& text,
                  const std::string& locale) {
    std::vector<std::string> env = {"DISPLAY=" + server.display(), "OS2STUB_NO_X11",
                                    "LC_ALL=" + locale};
    Child helper({PM_X11_HELPER, "box", text}, env, sandbox / "out", sandbox / "err");
    BoxImage image;
    const std::string id = waitForWindow(server.display(), {"--name", "Tamsel: Error"});
    Rect box;
    Shot shot;
    if (id.empty() || !windowRect(server.display(), std::stoul(id), box) ||
        !screenshot(server.display(), shot)) {
        ADD_FAILURE() << "no box shown in " << locale << "; " << sandbox.read("err");
        return image;
    }
    image.cx = box.cx;
    image.cy = box.cy;
    for (int y = box.y; y < box.y + box.cy; ++y)
        for (int x = box.x; x < box.x + box.cx; ++x)
            image.rgb.push_back(shot.at(x, y));
    pmtest::xdotool(server.display(), {"key", "--window", id, "Return"});
    EXPECT_EQ(helper.wait(), 1);
    return image;
}

// A path with letters beyond ASCII, as a localised download folder has: in a UTF-8 locale its
// bytes are drawn as the letters they encode, pixel for pixel as a locale of one byte a
// character draws the same letters from their Latin-1 bytes.
TEST_F(PmX11, TextIsDrawnInTheEncodingOfTheLocale) {
    const BoxImage utf8 =
        shownBox(*server, sandbox, "The archive /home/u/\xC3\x9Cn\xC3\xAF dl/setup.exe is damaged",
                 "C.UTF-8");
    const BoxImage latin1 =
        shownBox(*server, sandbox, "The archive /home/u/\xDCn\xEF dl/setup.exe is damaged", "C");
    ASSERT_FALSE(utf8.rgb.empty());
    EXPECT_EQ(utf8.cx, latin1.cx) << "the text is as wide in both";
    EXPECT_EQ(utf8.cy, latin1.cy);
    EXPECT_TRUE(utf8.rgb == latin1.rgb) << "the letters drawn differ";
}

// The generator's names become the last part of the test names, so they must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Dismissals, PmX11Box,
                         ::testing::Values(Dismiss::Enter, Dismiss::ClickOk, Dismiss::Close),
                         [](const ::testing::TestParamInfo<Dismiss>& info) -> std::string {
                             switch (info.param) {
                             case Dismiss::Enter:
                                 return "Enter";
                             case Dismiss::ClickOk:
                                 return "ClickOk";
                             case Dismiss::Close:
                                 return "Close";
                             }
                             // Reached only for a value outside the enumerators; it gives every
                             // path a result.
                             return "";
                         });

} // namespace
