// The X11 rendering: each shown frame is a top-level X window that we paint ourselves. The stub
// runs no message loop, so a frame is painted when it is shown or changed, and any Expose
// events that arrived meanwhile are answered whenever the stub calls in again.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <map>

#include "platform/posix/pm_render.h"
#include "platform/posix/pm_x11.h"

namespace os2posix {
namespace {

constexpr ULONG BORDER_DARK = 0x404040;
constexpr int DLGBORDER_WIDTH = 3;

class X11Rendering : public PmRendering {
  public:
    explicit X11Rendering(const X11Display& d) : x(d) {}
    ~X11Rendering() override {
        for (auto& w : windows)
            x.xl->XDestroyWindow(x.dpy, w.second.window);
        x11Close(x);
    }

    const char* name() const override { return "x11"; }

    void screenSize(LONG& cx, LONG& cy) override {
        cx = DisplayWidth(x.dpy, x.screen);
        cy = DisplayHeight(x.dpy, x.screen);
    }

    void show(PmFrame& f) override {
        answerExposures();
        auto it = windows.find(f.frame);
        if (it == windows.end())
            it = windows.emplace(f.frame, XFrame{create(f), f}).first;
        it->second.frame = f;
        place(f, it->second.window);
        x11MapAndWait(x, it->second.window);
        paint(f, it->second.window);
        x.xl->XSync(x.dpy, False);
    }

    void update(PmFrame& f) override {
        auto it = windows.find(f.frame);
        if (it == windows.end())
            return;
        it->second.frame = f;
        place(f, it->second.window);
        paint(f, it->second.window);
        answerExposures();
        x.xl->XSync(x.dpy, False);
    }

    void hide(PmFrame& f) override {
        auto it = windows.find(f.frame);
        if (it == windows.end())
            return;
        x.xl->XUnmapWindow(x.dpy, it->second.window);
        x.xl->XSync(x.dpy, False);
    }

    void destroy(PmFrame& f) override {
        auto it = windows.find(f.frame);
        if (it == windows.end())
            return;
        x.xl->XUnmapWindow(x.dpy, it->second.window);
        x.xl->XDestroyWindow(x.dpy, it->second.window);
        windows.erase(it);
        x.xl->XSync(x.dpy, False);
    }

    // OS/2 sets one pointer for the whole desktop; here it can only be set over our windows.
    void setPointer(PmPointer p) override {
        switch (p) {
        case PmPointer::Arrow:
            x.current = x.arrow;
            break;
        case PmPointer::Text:
            x.current = x.text;
            break;
        case PmPointer::Wait:
            x.current = x.watch;
            break;
        }
        for (auto& w : windows)
            x.xl->XDefineCursor(x.dpy, w.second.window, x.current);
        answerExposures();
        x.xl->XFlush(x.dpy);
    }

    bool messageBox(const std::string& text, const std::string& caption, ULONG style) override {
        answerExposures();
        x11MessageBox(x, text, caption, style);
        return true;
    }

  private:
    struct XFrame {
        Window window;
        PmFrame frame; // a copy, refreshed on every show and update, for repainting
    };

    Window create(const PmFrame& f) {
        XSetWindowAttributes a;
        a.background_pixel = x11Pixel(x, f.hasBackground ? f.background : DIALOG_GREY);
        a.border_pixel = 0;
        a.backing_store = WhenMapped;
        a.event_mask = ExposureMask | StructureNotifyMask;
        a.cursor = x.current;
        Window w = x.xl->XCreateWindow(
            x.dpy, x.root, 0, 0, 1, 1, 0, CopyFromParent, InputOutput, CopyFromParent,
            CWBackPixel | CWBorderPixel | CWBackingStore | CWEventMask | CWCursor, &a);
        x11SetTitle(x, w, f.title);
        XClassHint cls = {const_cast<char*>("os2stub"), const_cast<char*>("Os2stub")};
        x.xl->XSetClassHint(x.dpy, w, &cls);
        bool titled = (f.createFlags & FCF_TITLEBAR) != 0;
        x11SetDecorations(x, w, titled);
        Atom type = titled ? x.typeDialog : x.typeSplash;
        x11SetAtomProperty(x, w, x.netWmWindowType, &type, 1);
        x11SetAtomProperty(x, w, x.netWmState, &x.stateSkipTaskbar, 1);
        return w;
    }

    // OS/2 counts y from the bottom of the screen, X11 from the top.
    void place(const PmFrame& f, Window w) {
        LONG screenCx = 0, screenCy = 0;
        screenSize(screenCx, screenCy);
        int cx = f.cx > 0 ? static_cast<int>(f.cx) : 1;
        int cy = f.cy > 0 ? static_cast<int>(f.cy) : 1;
        int top = static_cast<int>(screenCy - f.y - cy);
        x11FixGeometry(x, w, static_cast<int>(f.x), top, cx, cy);
        x.xl->XMoveResizeWindow(x.dpy, w, static_cast<int>(f.x), top, static_cast<unsigned>(cx),
                                static_cast<unsigned>(cy));
    }

    void paint(const PmFrame& f, Window w) {
        XWindowAttributes wa;
        if (!x.xl->XGetWindowAttributes(x.dpy, w, &wa))
            return;
        GC gc = x.xl->XCreateGC(x.dpy, w, 0, nullptr);
        int inset = 0;
        if (f.createFlags & FCF_DLGBORDER) {
            // A dialog border: a dark outline around a band of dialog grey.
            x.xl->XSetForeground(x.dpy, gc, x11Pixel(x, BORDER_DARK));
            x.xl->XFillRectangle(x.dpy, w, gc, 0, 0, wa.width, wa.height);
            x.xl->XSetForeground(x.dpy, gc, x11Pixel(x, DIALOG_GREY));
            x.xl->XFillRectangle(x.dpy, w, gc, 1, 1, wa.width - 2, wa.height - 2);
            inset = DLGBORDER_WIDTH;
        }
        int cx = wa.width - 2 * inset, cy = wa.height - 2 * inset;
        x.xl->XSetForeground(x.dpy, gc, x11Pixel(x, f.hasBackground ? f.background : DIALOG_GREY));
        x.xl->XFillRectangle(x.dpy, w, gc, inset, inset, cx, cy);
        if (f.client && (f.clientStyle & SS_TEXT)) {
            x.xl->XSetForeground(x.dpy, gc, x11Pixel(x, f.hasForeground ? f.foreground : 0));
            x11DrawText(x, w, gc, f.text, inset, inset, cx, cy, f.clientStyle);
        }
        x.xl->XFreeGC(x.dpy, gc);
    }

    // Repaints any of our frames that the server reported as exposed since the last call.
    void answerExposures() {
        XEvent ev;
        while (x.xl->XCheckMaskEvent(x.dpy, ExposureMask, &ev)) {
            for (auto& w : windows)
                if (w.second.window == ev.xexpose.window && ev.xexpose.count == 0)
                    paint(w.second.frame, w.second.window);
        }
    }

    X11Display x;
    std::map<HWND, XFrame> windows;
};

} // namespace

std::unique_ptr<PmRendering> pmMakeX11Rendering() {
    X11Display d;
    if (!x11Open(d))
        return nullptr;
    return std::make_unique<X11Rendering>(d);
}

} // namespace os2posix
