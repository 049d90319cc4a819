// Internal to the Presentation Manager calls: the window state the facade keeps, and the
// interface of the two renderings (terminal and X11) that make it visible.
#pragma once

#include <memory>
#include <string>

#include "platform/os2.h"
#include "platform/posix/pm_observe.h"

namespace os2posix {

// The facade's record of a frame: what the calls set, plus what the renderings need.
struct PmFrame : PmWindowInfo {
    bool everShown = false;
};

enum class PmPointer { Arrow, Text, Wait };

class PmRendering {
  public:
    virtual ~PmRendering() = default;
    virtual const char* name() const = 0;
    // True once the rendering can show nothing more (a display that stopped answering): the
    // caller goes on with another.
    virtual bool lost() const { return false; }
    virtual void screenSize(LONG& cx, LONG& cy) = 0;
    // The frame became visible (first time or again), or changed while visible.
    virtual void show(PmFrame& frame) = 0;
    virtual void update(PmFrame& frame) = 0;
    virtual void hide(PmFrame& frame) = 0;
    virtual void destroy(PmFrame& frame) = 0;
    virtual void setPointer(PmPointer pointer) = 0;
    // Shows the box and returns when it is dismissed; true when it was shown and dismissed.
    virtual bool messageBox(const std::string& text, const std::string& caption, ULONG style) = 0;
};

// The default screen of the terminal rendering.
constexpr LONG PM_DEFAULT_SCREEN_CX = 1024;
constexpr LONG PM_DEFAULT_SCREEN_CY = 768;

std::unique_ptr<PmRendering> pmMakeTerminalRendering();
// Null when no display is reachable.
std::unique_ptr<PmRendering> pmMakeX11Rendering();

} // namespace os2posix
