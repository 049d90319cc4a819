// The X11 rendering: not written yet, so the terminal rendering is always chosen.
#include "platform/posix/pm_render.h"

namespace os2posix {

std::unique_ptr<PmRendering> pmMakeX11Rendering() {
    return nullptr;
}

} // namespace os2posix
