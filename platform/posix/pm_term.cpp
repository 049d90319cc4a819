// The terminal rendering: windows are state only; what a user must read goes to standard error.
#include <cstdio>

#include "platform/posix/pm_render.h"
#include "platform/printable.h"

namespace os2posix {
namespace {

// Names inside a text (a file of the archive, a path) reach the terminal visible, never as
// control sequences it would act on.
void writeErr(const std::string& text) {
    const std::string s = printableText(text, true);
    std::fwrite(s.data(), 1, s.size(), stderr);
    std::fflush(stderr);
}

class TerminalRendering : public PmRendering {
  public:
    const char* name() const override { return "terminal"; }
    void screenSize(LONG& cx, LONG& cy) override {
        cx = PM_DEFAULT_SCREEN_CX;
        cy = PM_DEFAULT_SCREEN_CY;
    }
    // A frame's text is written the first time it is shown, not on every re-show or change.
    void show(PmFrame& frame) override {
        if (!frame.everShown && !frame.text.empty())
            writeErr(frame.text + "\n");
    }
    void update(PmFrame&) override {}
    void hide(PmFrame&) override {}
    void destroy(PmFrame&) override {}
    void setPointer(PmPointer) override {}
    bool messageBox(const std::string& text, const std::string& caption, ULONG) override {
        writeErr(caption + "\n" + text + "\n");
        return true;
    }
};

} // namespace

std::unique_ptr<PmRendering> pmMakeTerminalRendering() {
    return std::make_unique<TerminalRendering>();
}

} // namespace os2posix
