// The terminal rendering: the state the stub's calls leave behind, as the observation API shows
// it, and what reaches standard error.
#include <functional>

#include <gtest/gtest.h>

#include "platform/os2.h"
#include "platform/posix/pm_observe.h"
#include "tests/doubles/pm_record.h"
#include "tests/pm/pleasewait.h"
#include "tests/pm/stderr_capture.h"
#include "tests/support/sandbox.h"

using namespace os2posix;

namespace {

// Tests count windows and recorded calls from zero, so the state is reset before and after each
// one. noX11 is a member, so it is in force before SetUp runs and until after TearDown.
class PmTerminal : public testsupport::SandboxTest {
  protected:
    void SetUp() override { platwrap::reset(); }
    void TearDown() override { platwrap::reset(); }
    testsupport::ScopedEnv noX11{"OS2STUB_NO_X11", "1"};
};

TEST_F(PmTerminal, PleaseWaitSequenceLeavesTheWindowTheDriverAskedFor) {
    StderrCapture err(sandbox / "stderr");
    HAB hab = WinInitialize(0);
    ASSERT_NE(hab, 0u);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    ASSERT_NE(hmq, 0u);
    HPOINTER arrow = WinQueryPointer(HWND_DESKTOP);

    PleaseWait w = showPleaseWait();
    // A copy taken at once, so the calls that the checks below make themselves are not in it.
    std::vector<std::string> shown = platwrap::pmCalls();
    EXPECT_EQ(pmObserveRendering(), "terminal");
    ASSERT_NE(w.frame, 0u);
    ASSERT_NE(w.client, 0u);
    EXPECT_NE(w.frame, w.client);
    std::vector<PmWindowInfo> live = pmObserveWindows();
    ASSERT_EQ(live.size(), 1u);
    const PmWindowInfo& win = live[0];
    EXPECT_EQ(win.frame, w.frame);
    EXPECT_EQ(win.client, w.client);
    EXPECT_EQ(win.parent, HWND_DESKTOP);
    // The numbers pin the constants as well as the call: 0x1100 is FCF_DLGBORDER |
    // FCF_NOBYTEALIGN, 0x0501 is SS_TEXT | DT_CENTER | DT_VCENTER, and 0xFFFF0005 is WC_STATIC in
    // its numeric form.
    EXPECT_EQ(win.frameStyle, 0x00400000u);
    EXPECT_EQ(win.createFlags, 0x1100u);
    EXPECT_EQ(win.clientClass, 0xFFFF0005u);
    EXPECT_EQ(win.clientStyle, 0x0501u);
    EXPECT_EQ(win.title, "");
    EXPECT_EQ(win.text, PLEASE_WAIT_TEXT);
    EXPECT_TRUE(win.hasForeground);
    EXPECT_EQ(win.foreground, 0x000000u);
    EXPECT_TRUE(win.hasBackground);
    EXPECT_EQ(win.background, 0xFFFFFFu);
    // The default screen is 1024 x 768, so the centred frame sits at (212, 344).
    EXPECT_EQ(win.x, 212);
    EXPECT_EQ(win.y, 344);
    EXPECT_EQ(win.cx, 600);
    EXPECT_EQ(win.cy, 80);
    // 0x8B is SWP_SIZE 1, SWP_MOVE 2, SWP_SHOW 8 and SWP_ACTIVATE 0x80; without SWP_ZORDER the
    // HWND_TOP that the call passes has no effect.
    EXPECT_EQ(win.insertBehind, 0u) << "no SWP_ZORDER in 0x8B";
    EXPECT_TRUE(win.visible);
    EXPECT_TRUE(win.active);
    EXPECT_EQ(w.saved, arrow);
    EXPECT_EQ(pmObservePointer(), WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE));
    EXPECT_NE(pmObservePointer(), arrow);
    EXPECT_EQ(err.text(), std::string(PLEASE_WAIT_TEXT) + "\n");

    // Cutting off the calls made so far leaves only those of removePleaseWait, without the
    // WinQuerySysPointer call of the check above.
    size_t beforeRemove = platwrap::pmCalls().size();
    removePleaseWait(w);
    std::vector<std::string> removed = platwrap::pmCalls();
    removed.erase(removed.begin(), removed.begin() + beforeRemove);
    EXPECT_TRUE(pmObserveWindows().empty());
    EXPECT_EQ(pmObservePointer(), arrow);
    EXPECT_EQ(WinSetWindowText(w.client, "gone"), FALSE) << "the client died with its frame";

    EXPECT_EQ(WinDestroyMsgQueue(hmq), TRUE);
    EXPECT_EQ(WinTerminate(hab), 1u);
    EXPECT_EQ(err.text(), std::string(PLEASE_WAIT_TEXT) + "\n") << "nothing more was written";

    // The first WinQueryPointer is the test's own, the second is the one in showPleaseWait. The
    // numbers are the arguments: presentation parameters 1 and 3 for the foreground and
    // background, system values 21 and 20 for the height and width.
    std::vector<std::string> expectShown = {"WinInitialize",        "WinCreateMsgQueue",
                                            "WinQueryPointer",      "WinCreateStdWindow(0x1100)",
                                            "WinSetWindowText",     "WinSetPresParam(1)",
                                            "WinSetPresParam(3)",   "WinQuerySysValue(21)",
                                            "WinQuerySysValue(20)", "WinSetWindowPos(0x8b)",
                                            "WinQueryPointer",      "WinQuerySysPointer(3)",
                                            "WinSetPointer"};
    EXPECT_EQ(shown, expectShown);
    EXPECT_EQ(removed, (std::vector<std::string>{"WinSetPointer", "WinDestroyWindow"}));
}

TEST_F(PmTerminal, ErrorBoxWritesCaptionAndTextAndReturnsOk) {
    StderrCapture err(sandbox / "stderr");
    HAB hab = WinInitialize(0);
    WinCreateMsgQueue(hab, 0);
    const char* text = "Can't start Tamsel:\nC:\\TEMP\\TAMSEL.EXE";
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, "Tamsel: Error", 1,
                            MB_OK | MB_ERROR | MB_MOVEABLE),
              MBID_OK);
    // The caption takes the first line, the text follows with its own line break kept, and a
    // newline closes it. The call returns MBID_OK by itself, as nobody presses a button in the
    // terminal.
    EXPECT_EQ(err.text(), "Tamsel: Error\nCan't start Tamsel:\nC:\\TEMP\\TAMSEL.EXE\n");
    std::vector<platwrap::PmMessageBoxInfo> boxes = platwrap::pmMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text);
    EXPECT_EQ(boxes[0].caption, "Tamsel: Error");
    EXPECT_EQ(boxes[0].id, 1u);
    EXPECT_EQ(boxes[0].style, 0x4040u);
    EXPECT_EQ(boxes[0].result, MBID_OK);
    EXPECT_EQ(WinTerminate(hab), 1u);
}

// A name in the text (an archive's file) reaches the terminal visible: an escape sequence in it
// must not hide the lines behind it or act on the terminal otherwise.
TEST_F(PmTerminal, ErrorBoxShowsControlCharactersVisibly) {
    StderrCapture err(sandbox / "stderr");
    HAB hab = WinInitialize(0);
    WinCreateMsgQueue(hab, 0);
    // The literal is split because a hex escape takes in every hex digit that follows: in one
    // piece, \x9b2 would be read as a single character. The byte 0x9B is a one-byte form of ESC [,
    // so it has to be caught as well as 0x1B.
    const char* text = "its file x01.bin: OK\x1b[8m\r\x9b"
                       "2J could not be unpacked\nDownload it again.";
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, "Tamsel: Error", 1,
                            MB_OK | MB_ERROR | MB_MOVEABLE),
              MBID_OK);
    // Each control byte comes out as \x and two capital hex digits; the line feed is the exception
    // and still breaks the line.
    EXPECT_EQ(err.text(), "Tamsel: Error\nits file x01.bin: OK\\x1B[8m\\x0D\\x9B2J could not be "
                          "unpacked\nDownload it again.\n");
    EXPECT_EQ(WinTerminate(hab), 1u);
}

// A frame's text reaches the terminal once: when first shown, whether by WS_VISIBLE at creation
// or by SWP_SHOW, and not again when it is hidden and shown again.
TEST_F(PmTerminal, ShownFrameWritesItsTextOnce) {
    StderrCapture err(sandbox / "stderr");
    HWND client = 0;
    ULONG flags = FCF_DLGBORDER;
    HWND hidden =
        WinCreateStdWindow(HWND_DESKTOP, 0, &flags, WC_STATIC, nullptr, SS_TEXT, 0, 0, &client);
    WinSetWindowText(client, "first");
    EXPECT_EQ(err.text(), "") << "a hidden frame writes nothing";
    // Without SWP_MOVE and SWP_SIZE the zeros for place and size are not applied.
    EXPECT_EQ(WinSetWindowPos(hidden, 0, 0, 0, 0, 0, SWP_SHOW), TRUE);
    EXPECT_EQ(WinSetWindowPos(hidden, 0, 0, 0, 0, 0, SWP_HIDE), TRUE);
    EXPECT_FALSE(pmObserveWindows()[0].visible);
    EXPECT_EQ(WinSetWindowPos(hidden, 0, 0, 0, 0, 0, SWP_SHOW), TRUE);
    EXPECT_EQ(err.text(), "first\n");

    // WS_VISIBLE shows at creation, before any text is set: nothing to write then.
    HWND client2 = 0;
    HWND visible = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, WC_STATIC, nullptr, SS_TEXT,
                                      0, 0, &client2);
    EXPECT_TRUE(pmObserveWindows()[1].visible);
    WinSetWindowText(client2, "second");
    // The frame has already had its first showing, with no text, so SWP_SHOW writes nothing now;
    // the move and the new size still apply.
    WinSetWindowPos(visible, 0, 5, 6, 7, 8, SWP_MOVE | SWP_SIZE | SWP_SHOW);
    EXPECT_EQ(err.text(), "first\n");
    EXPECT_EQ(pmObserveWindows()[1].x, 5);
    EXPECT_EQ(pmObserveWindows()[1].cy, 8);
}

TEST_F(PmTerminal, ScreenIsTheDefaultSizeEvenWithAnUnreachableDisplay) {
    testsupport::ScopedEnv display("DISPLAY", ":9999");
    // Lifts the fixture's ban on X11 for this test, so that DISPLAY is really consulted; as the
    // display cannot be reached, the terminal rendering takes over.
    testsupport::ScopedEnv allowX11("OS2STUB_NO_X11", nullptr);
    EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), 1024);
    EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN), 768);
    EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, 999), 0);
    EXPECT_EQ(WinQuerySysValue(42, SV_CXSCREEN), 0);
    EXPECT_EQ(pmObserveRendering(), "terminal");
}

TEST_F(PmTerminal, DestroyingTheClientLeavesAnEmptyFrame) {
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, nullptr, WC_STATIC, "t", 0, 0, 0, &client);
    WinSetWindowText(client, "x");
    EXPECT_EQ(WinDestroyWindow(client), TRUE);
    std::vector<PmWindowInfo> live = pmObserveWindows();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].frame, frame);
    EXPECT_EQ(live[0].client, 0u);
    // The title belongs to the frame and stays, the text belonged to the client and goes with it.
    EXPECT_EQ(live[0].title, "t");
    EXPECT_EQ(live[0].text, "");
    // A destroyed handle is dead: a second WinDestroyWindow on it returns FALSE, for the client
    // here and for the frame below.
    EXPECT_EQ(WinDestroyWindow(client), FALSE);
    EXPECT_EQ(WinDestroyWindow(frame), TRUE);
    EXPECT_EQ(WinDestroyWindow(frame), FALSE);
}

// Calls with handles or values that name nothing fail and change nothing.
struct BadCall {
    const char* name;
    // Gets the live frame and client of the test; the lambdas ignore what they do not need. ULONG
    // holds handles, truth values and message box results alike.
    std::function<ULONG(HWND frame, HWND client)> call;
    // The failure value depends on the call: 0 where a handle is returned, FALSE for a truth
    // value, MBID_ERROR for a message box.
    ULONG expected;
};

void PrintTo(const BadCall& c, std::ostream* os) {
    *os << c.name;
}

class PmTerminalBadCall : public PmTerminal, public ::testing::WithParamInterface<BadCall> {};

TEST_P(PmTerminalBadCall, FailsWithoutEffect) {
    StderrCapture err(sandbox / "stderr");
    HAB hab = WinInitialize(0);
    // The case SecondQueue relies on this queue: its own WinCreateMsgQueue must fail because one
    // exists.
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    ASSERT_NE(hmq, 0u);
    HWND client = 0;
    ULONG flags = FCF_DLGBORDER;
    HWND frame =
        WinCreateStdWindow(HWND_DESKTOP, 0, &flags, WC_STATIC, nullptr, SS_TEXT, 0, 0, &client);
    ASSERT_NE(frame, 0u);
    // Taken just before the call. An equal count afterwards shows that no window was added or
    // lost, and the fields compared are ones that the cases try to change: text, visibility,
    // foreground and size.
    std::vector<PmWindowInfo> before = pmObserveWindows();
    HPOINTER pointer = pmObservePointer();
    EXPECT_EQ(GetParam().call(frame, client), GetParam().expected);
    std::vector<PmWindowInfo> after = pmObserveWindows();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[0].text, before[0].text);
    EXPECT_EQ(after[0].visible, before[0].visible);
    EXPECT_EQ(after[0].hasForeground, before[0].hasForeground);
    EXPECT_EQ(after[0].cx, before[0].cx);
    EXPECT_EQ(pmObservePointer(), pointer);
    EXPECT_EQ(err.text(), "");
}

// At namespace scope so that the lambdas can use its address without a capture. The calls take a
// pointer to non-const, hence the casts.
const ULONG red = 0xFF0000;
const BadCall badCalls[] = {
    {"InitializeWithOptions", [](HWND, HWND) { return WinInitialize(7); }, 0},
    {"SecondQueue", [](HWND, HWND) { return WinCreateMsgQueue(WinInitialize(0), 0); }, 0},
    {"QueueOfUnknownAnchor", [](HWND, HWND) { return WinCreateMsgQueue(99, 0); }, 0},
    {"DestroyUnknownQueue", [](HWND, HWND) { return WinDestroyMsgQueue(99); }, FALSE},
    {"TerminateUnknownAnchor", [](HWND, HWND) { return WinTerminate(99); }, FALSE},
    {"FrameOnAFrame",
     [](HWND frame, HWND) {
         return WinCreateStdWindow(frame, 0, nullptr, WC_STATIC, nullptr, 0, 0, 0, nullptr);
     },
     0},
    {"UnknownClientClass",
     [](HWND, HWND) {
         return WinCreateStdWindow(HWND_DESKTOP, 0, nullptr, "MyClass", nullptr, 0, 0, 0, nullptr);
     },
     0},
    {"TextOfUnknownWindow", [](HWND, HWND) { return WinSetWindowText(12345, "x"); }, FALSE},
    {"ColourTooShort",
     [](HWND, HWND client) {
         // A colour is a four-byte ULONG; only the length is wrong here, the pointer and the
         // parameter number are good.
         return WinSetPresParam(client, PP_FOREGROUNDCOLOR, 3, const_cast<ULONG*>(&red));
     },
     FALSE},
    {"ColourWithoutValue",
     [](HWND, HWND client) { return WinSetPresParam(client, PP_FOREGROUNDCOLOR, 4, nullptr); },
     FALSE},
    {"UnknownPresParam",
     [](HWND, HWND client) { return WinSetPresParam(client, 2, 4, const_cast<ULONG*>(&red)); },
     FALSE},
    {"PlaceTheClient",
     [](HWND, HWND client) { return WinSetWindowPos(client, 0, 0, 0, 9, 9, SWP_SIZE | SWP_SHOW); },
     FALSE},
    {"NegativeSize",
     [](HWND frame, HWND) { return WinSetWindowPos(frame, 0, 0, 0, -1, 9, SWP_SIZE | SWP_SHOW); },
     FALSE},
    {"ShowAndHide",
     [](HWND frame, HWND) { return WinSetWindowPos(frame, 0, 0, 0, 0, 0, SWP_SHOW | SWP_HIDE); },
     FALSE},
    {"DestroyDesktop", [](HWND, HWND) { return WinDestroyWindow(HWND_DESKTOP); }, FALSE},
    {"PointerOfAWindow", [](HWND frame, HWND) { return WinQueryPointer(frame); }, 0},
    {"UnknownSysPointer", [](HWND, HWND) { return WinQuerySysPointer(HWND_DESKTOP, 77, FALSE); },
     0},
    {"SysPointerZero", [](HWND, HWND) { return WinQuerySysPointer(HWND_DESKTOP, 0, FALSE); }, 0},
    {"SetUnknownPointer", [](HWND, HWND) { return WinSetPointer(HWND_DESKTOP, 0xBAD); }, FALSE},
    {"SetPointerOnAWindow",
     [](HWND frame, HWND) {
         // The pointer is a good one, so the failure comes from the window, which is not the
         // desktop.
         return WinSetPointer(frame, WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE));
     },
     FALSE},
    {"BoxWithTwoButtons",
     [](HWND, HWND) { return WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "t", "c", 1, 0x0001); },
     MBID_ERROR},
    {"BoxOnUnknownParent",
     [](HWND, HWND) { return WinMessageBox(4711, HWND_DESKTOP, "t", "c", 1, MB_OK); }, MBID_ERROR},
};

INSTANTIATE_TEST_SUITE_P(Calls, PmTerminalBadCall, ::testing::ValuesIn(badCalls),
                         [](const ::testing::TestParamInfo<BadCall>& info) {
                             // Becomes part of the test's name, so the names in the table must be
                             // unique and free of spaces.
                             return std::string(info.param.name);
                         });

} // namespace
