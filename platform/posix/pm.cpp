// The Presentation Manager calls: argument checks and the window, pointer and queue state.
// What the user sees is left to a rendering, chosen once per WinInitialize (or at the first
// call that needs one): X11 when a display is reachable, else the terminal. A display that
// stops answering gives way to the terminal for the rest of the run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/hostops.h"
#include "platform/os2.h"
#include "platform/posix/pm_observe.h"
#include "platform/posix/pm_render.h"

namespace os2posix {
namespace {

constexpr HAB ANCHOR_BLOCK = 0x00000001u;
constexpr HMQ MESSAGE_QUEUE = 0x00010001u;
constexpr HWND FIRST_WINDOW = 0x80000002u; // even: frames; frame + 1: its client
constexpr HPOINTER SYSTEM_POINTER_BASE = 0x00020000u;

struct PmState {
    bool initialized = false;
    bool queue = false;
    HWND nextWindow = FIRST_WINDOW;
    std::vector<PmFrame> frames;
    HPOINTER pointer = SYSTEM_POINTER_BASE + SPTR_ARROW;
    std::unique_ptr<PmRendering> rendering;
};

PmState& state() {
    static PmState s;
    return s;
}

bool x11Forbidden() {
    const char* v = std::getenv("OS2STUB_NO_X11");
    return v && *v && std::strcmp(v, "0") != 0;
}

// A rendering that lost its display gives way to the terminal. The texts of the windows still
// up go there as if they had just been shown, unless a signal is ending the run.
void fallBackIfLost() {
    PmState& s = state();
    if (!s.rendering || !s.rendering->lost())
        return;
    s.rendering = pmMakeTerminalRendering();
    if (HostCaughtSignal() != 0)
        return;
    for (const PmFrame& f : s.frames) {
        if (f.visible) {
            PmFrame shown = f;
            shown.everShown = false;
            s.rendering->show(shown);
        }
    }
}

PmRendering& rendering() {
    PmState& s = state();
    fallBackIfLost();
    if (!s.rendering) {
        if (!x11Forbidden())
            s.rendering = pmMakeX11Rendering();
        if (!s.rendering)
            s.rendering = pmMakeTerminalRendering();
    }
    return *s.rendering;
}

// Makes one call of the rendering, then lets the terminal take over if that lost the display.
template <class Call> void render(Call call) {
    call(rendering());
    fallBackIfLost();
}

// The frame that hwnd names, as frame or as its client; null when there is none.
PmFrame* findFrame(HWND hwnd, bool* isClient = nullptr) {
    for (PmFrame& f : state().frames) {
        if (f.frame == hwnd || (f.client != 0 && f.client == hwnd)) {
            if (isClient)
                *isClient = f.frame != hwnd;
            return &f;
        }
    }
    return nullptr;
}

bool pointerKind(HPOINTER p, PmPointer& kind) {
    switch (static_cast<LONG>(p - SYSTEM_POINTER_BASE)) {
    case SPTR_ARROW:
        kind = PmPointer::Arrow;
        return true;
    case SPTR_TEXT:
        kind = PmPointer::Text;
        return true;
    case SPTR_WAIT:
        kind = PmPointer::Wait;
        return true;
    }
    return false;
}

void destroyAll() {
    PmState& s = state();
    if (s.rendering)
        for (PmFrame& f : s.frames)
            s.rendering->destroy(f);
    s.frames.clear();
}

} // namespace

std::vector<PmWindowInfo> pmObserveWindows() {
    return std::vector<PmWindowInfo>(state().frames.begin(), state().frames.end());
}
HPOINTER pmObservePointer() {
    return state().pointer;
}
std::string pmObserveRendering() {
    return state().rendering ? state().rendering->name() : "";
}
void pmReset() {
    destroyAll();
    state() = PmState();
}

} // namespace os2posix

using namespace os2posix;

HAB WinInitialize(ULONG flOptions) {
    if (flOptions != 0)
        return 0;
    state().initialized = true;
    rendering();
    return ANCHOR_BLOCK;
}

HMQ WinCreateMsgQueue(HAB hab, LONG cmsg) {
    PmState& s = state();
    // One queue per thread, as on OS/2; a second one is refused.
    if (hab != ANCHOR_BLOCK || !s.initialized || cmsg < 0 || s.queue)
        return 0;
    s.queue = true;
    return MESSAGE_QUEUE;
}

BOOL WinDestroyMsgQueue(HMQ hmq) {
    if (hmq != MESSAGE_QUEUE || !state().queue)
        return FALSE;
    destroyAll();
    state().queue = false;
    return TRUE;
}

BOOL WinTerminate(HAB hab) {
    PmState& s = state();
    if (hab != ANCHOR_BLOCK || !s.initialized)
        return FALSE;
    destroyAll();
    s.queue = false;
    s.initialized = false;
    s.rendering.reset(); // closes the display; the next WinInitialize chooses again
    return TRUE;
}

ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption,
                    ULONG /*idWindow*/, ULONG flStyle) {
    bool parentOk = hwndParent == HWND_DESKTOP || findFrame(hwndParent);
    bool ownerOk = hwndOwner == 0 || hwndOwner == HWND_DESKTOP || findFrame(hwndOwner);
    // Only the single OK button exists here; other button sets have no answer to give.
    bool buttonsOk = (flStyle & 0x000Fu) == MB_OK;
    const std::string text = pszText ? pszText : "";
    const std::string caption = pszCaption ? pszCaption : "Error";
    if (!parentOk || !ownerOk || !buttonsOk)
        return MBID_ERROR;
    PmRendering& r = rendering();
    bool dismissed = r.messageBox(text, caption, flStyle);
    if (r.lost()) {
        // A box that a signal ended is not shown again: nobody waits for it.
        fallBackIfLost();
        dismissed = HostCaughtSignal() == 0 && rendering().messageBox(text, caption, flStyle);
    }
    return dismissed ? MBID_OK : MBID_ERROR;
}

HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, ULONG* pflCreateFlags, PCSZ pszClientClass,
                        PCSZ pszTitle, ULONG styleClient, HMODULE hmod, ULONG idResources,
                        HWND* phwndClient) {
    if (phwndClient)
        *phwndClient = 0;
    // Frames live on the desktop; the only client class is the system static control (no
    // class can be registered here).
    if (hwndParent != HWND_DESKTOP || (pszClientClass && pszClientClass != WC_STATIC))
        return 0;
    PmState& s = state();
    PmFrame f;
    f.frame = s.nextWindow;
    f.client = pszClientClass ? f.frame + 1 : 0;
    s.nextWindow += 2;
    f.parent = hwndParent;
    f.frameStyle = flStyle;
    f.createFlags = pflCreateFlags ? *pflCreateFlags : 0;
    f.clientClass = reinterpret_cast<std::uintptr_t>(pszClientClass);
    f.clientStyle = styleClient;
    f.module = hmod;
    f.resourceId = idResources;
    f.title = pszTitle ? pszTitle : "";
    s.frames.push_back(f);
    PmFrame& made = s.frames.back();
    if (flStyle & WS_VISIBLE) {
        made.visible = true;
        render([&](PmRendering& r) { r.show(made); });
        made.everShown = true;
    }
    if (phwndClient)
        *phwndClient = made.client;
    return made.frame;
}

BOOL WinSetWindowText(HWND hwnd, PCSZ pszText) {
    bool isClient = false;
    PmFrame* f = findFrame(hwnd, &isClient);
    if (!f)
        return FALSE;
    (isClient ? f->text : f->title) = pszText ? pszText : "";
    if (f->visible)
        render([&](PmRendering& r) { r.update(*f); });
    return TRUE;
}

BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam) {
    PmFrame* f = findFrame(hwnd);
    // Colours are 4-byte RGB values in the caller's memory; no other parameter is drawn here.
    if (!f || cbParam < 4 || !pbParam || (id != PP_FOREGROUNDCOLOR && id != PP_BACKGROUNDCOLOR))
        return FALSE;
    ULONG rgb = 0;
    std::memcpy(&rgb, pbParam, sizeof rgb);
    rgb &= 0x00FFFFFFu;
    if (id == PP_FOREGROUNDCOLOR) {
        f->hasForeground = true;
        f->foreground = rgb;
    } else {
        f->hasBackground = true;
        f->background = rgb;
    }
    if (f->visible)
        render([&](PmRendering& r) { r.update(*f); });
    return TRUE;
}

LONG WinQuerySysValue(HWND hwndDesktop, LONG iSysValue) {
    if (hwndDesktop != HWND_DESKTOP)
        return 0;
    LONG cx = 0, cy = 0;
    rendering().screenSize(cx, cy);
    if (iSysValue == SV_CXSCREEN)
        return cx;
    if (iSysValue == SV_CYSCREEN)
        return cy;
    return 0;
}

BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
    bool isClient = false;
    PmFrame* f = findFrame(hwnd, &isClient);
    // Only frames are placed; a client always fills its frame.
    if (!f || isClient || ((fl & SWP_SIZE) && (cx < 0 || cy < 0)) ||
        ((fl & SWP_SHOW) && (fl & SWP_HIDE)))
        return FALSE;
    if (fl & SWP_SIZE) {
        f->cx = cx;
        f->cy = cy;
    }
    if (fl & SWP_MOVE) {
        f->x = x;
        f->y = y;
    }
    if (fl & SWP_ZORDER)
        f->insertBehind = hwndInsertBehind;
    if (fl & SWP_ACTIVATE)
        f->active = true;
    if ((fl & SWP_HIDE) && f->visible) {
        f->visible = false;
        render([&](PmRendering& r) { r.hide(*f); });
    } else if ((fl & SWP_SHOW) && !f->visible) {
        f->visible = true;
        render([&](PmRendering& r) { r.show(*f); });
        f->everShown = true;
    } else if (f->visible && (fl & (SWP_SIZE | SWP_MOVE | SWP_ZORDER))) {
        render([&](PmRendering& r) { r.update(*f); });
    }
    return TRUE;
}

BOOL WinDestroyWindow(HWND hwnd) {
    bool isClient = false;
    PmFrame* f = findFrame(hwnd, &isClient);
    if (!f)
        return FALSE;
    if (isClient) {
        // The frame stays, empty.
        f->client = 0;
        f->text.clear();
        if (f->visible)
            render([&](PmRendering& r) { r.update(*f); });
        return TRUE;
    }
    // Gone from the state first: a terminal that takes over does not show it.
    PmFrame gone = *f;
    std::vector<PmFrame>& frames = state().frames;
    frames.erase(frames.begin() + (f - frames.data()));
    render([&](PmRendering& r) { r.destroy(gone); });
    return TRUE;
}

HPOINTER WinQueryPointer(HWND hwndDesktop) {
    return hwndDesktop == HWND_DESKTOP ? state().pointer : 0;
}

HPOINTER WinQuerySysPointer(HWND hwndDesktop, LONG iptr, BOOL fLoad) {
    PmPointer kind;
    HPOINTER p = SYSTEM_POINTER_BASE + static_cast<HPOINTER>(iptr);
    // fLoad asks for a private copy; the system pointers here are shared handles, which a
    // caller that only sets them cannot tell apart.
    (void)fLoad;
    if (hwndDesktop != HWND_DESKTOP || iptr <= 0 || !pointerKind(p, kind))
        return 0;
    return p;
}

BOOL WinSetPointer(HWND hwndDesktop, HPOINTER hptrNew) {
    PmPointer kind;
    if (hwndDesktop != HWND_DESKTOP || !pointerKind(hptrNew, kind))
        return FALSE;
    state().pointer = hptrNew;
    render([&](PmRendering& r) { r.setPointer(kind); });
    return TRUE;
}
