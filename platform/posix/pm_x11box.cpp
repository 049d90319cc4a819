// The X11 message box: a modal dialog with the caption as its title, the critical-error icon
// when asked for, the message with its line feeds, and one OK button. It runs its own event
// loop until the user presses OK or Enter, or closes the box.
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/posix/pm_x11.h"

namespace os2posix {
namespace {

constexpr ULONG ICON_RED = 0xCC0000;
constexpr ULONG BEVEL_LIGHT = 0xFFFFFF;
constexpr ULONG BEVEL_DARK = 0x808080;
constexpr int MARGIN = 16;
constexpr int ICON_SIZE = 32;
constexpr int BUTTON_CX = 80;
constexpr int BUTTON_CY = 28;
constexpr int MIN_CX = 260;
constexpr ULONG MB_ICONMASK = 0x00F0;
constexpr int MAX_TEXT_CX = 560; // a message wider than this is wrapped at blanks
// How often the box makes sure that the server still answers while it waits for the user.
constexpr auto ANSWER_INTERVAL = std::chrono::seconds(1);

// Breaks each line of text at blanks so that no line is wider than maxCx, as a message box
// does with a long message; a single word wider than that keeps a line of its own.
std::string wrapText(X11Display& x, const std::string& text, int maxCx) {
    std::string out, line;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        line.clear();
        std::size_t word = start;
        while (word < end) {
            std::size_t blank = text.find(' ', word);
            if (blank == std::string::npos || blank > end)
                blank = end;
            std::string next = text.substr(word, blank - word);
            std::string candidate = line.empty() ? next : line + " " + next;
            if (!line.empty() && x11TextWidth(x, candidate) > maxCx) {
                out += line + "\n";
                line = next;
            } else {
                line = candidate;
            }
            word = blank + 1;
        }
        out += line;
        if (end == text.size())
            break;
        out += "\n";
        start = end + 1;
    }
    return out;
}

struct Layout {
    bool icon;
    int textLeft, textTop, textCx, textCy;
    int buttonLeft, buttonTop, buttonCx;
    int cx, cy;
};

Layout layOut(X11Display& x, const std::string& text, bool icon) {
    Layout l;
    l.icon = icon;
    int widest = 0;
    std::string line;
    for (char c : text + "\n") {
        if (c != '\n') {
            line += c;
            continue;
        }
        widest = std::max(widest, x11TextWidth(x, line));
        line.clear();
    }
    const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    l.textLeft = MARGIN + (icon ? ICON_SIZE + MARGIN : 0);
    l.textCx = widest;
    l.textCy = lines * x11LineHeight(x);
    int contentCy = std::max(l.textCy, icon ? ICON_SIZE : 0);
    l.textTop = MARGIN + (contentCy - l.textCy) / 2;
    l.buttonCx = std::max(BUTTON_CX, x11TextWidth(x, "OK") + 24);
    l.cx = std::max({l.textLeft + l.textCx + MARGIN, l.buttonCx + 2 * MARGIN, MIN_CX});
    l.buttonTop = MARGIN + contentCy + MARGIN;
    l.buttonLeft = (l.cx - l.buttonCx) / 2;
    l.cy = l.buttonTop + BUTTON_CY + MARGIN;
    return l;
}

// A red disc with a white cross: the critical-error icon.
void drawIcon(X11Display& x, Window w, GC gc) {
    x.xl->XSetForeground(x.dpy, gc, x11Pixel(x, ICON_RED));
    x.xl->XFillArc(x.dpy, w, gc, MARGIN, MARGIN, ICON_SIZE, ICON_SIZE, 0, 360 * 64);
    x.xl->XSetForeground(x.dpy, gc, x11Pixel(x, 0xFFFFFF));
    x.xl->XSetLineAttributes(x.dpy, gc, 4, LineSolid, CapRound, JoinRound);
    int a = MARGIN + 10, b = MARGIN + ICON_SIZE - 10;
    x.xl->XDrawLine(x.dpy, w, gc, a, a, b, b);
    x.xl->XDrawLine(x.dpy, w, gc, a, b, b, a);
    x.xl->XSetLineAttributes(x.dpy, gc, 0, LineSolid, CapButt, JoinMiter);
}

void drawBox(X11Display& x, Window w, const Layout& l, const std::string& text) {
    GC gc = x.xl->XCreateGC(x.dpy, w, 0, nullptr);
    x.xl->XSetForeground(x.dpy, gc, x11Pixel(x, DIALOG_GREY));
    x.xl->XFillRectangle(x.dpy, w, gc, 0, 0, static_cast<unsigned>(l.cx),
                         static_cast<unsigned>(l.cy));
    if (l.icon)
        drawIcon(x, w, gc);
    x.xl->XSetForeground(x.dpy, gc, x11Pixel(x, 0x000000));
    x11DrawText(x, w, gc, text, l.textLeft, l.textTop, l.textCx, l.textCy, 0);
    x.xl->XFreeGC(x.dpy, gc);
}

// A raised (or, while pressed, sunken) button with a dark outline: the default button.
void drawButton(X11Display& x, Window b, int cx, bool pressed) {
    GC gc = x.xl->XCreateGC(x.dpy, b, 0, nullptr);
    int cy = BUTTON_CY;
    x.xl->XSetForeground(x.dpy, gc, x11Pixel(x, DIALOG_GREY));
    x.xl->XFillRectangle(x.dpy, b, gc, 0, 0, static_cast<unsigned>(cx), static_cast<unsigned>(cy));
    x.xl->XSetForeground(x.dpy, gc, x11Pixel(x, 0x000000));
    x.xl->XDrawRectangle(x.dpy, b, gc, 0, 0, static_cast<unsigned>(cx - 1),
                         static_cast<unsigned>(cy - 1));
    x.xl->XSetForeground(x.dpy, gc, x11Pixel(x, pressed ? BEVEL_DARK : BEVEL_LIGHT));
    x.xl->XDrawLine(x.dpy, b, gc, 1, 1, cx - 3, 1);
    x.xl->XDrawLine(x.dpy, b, gc, 1, 1, 1, cy - 3);
    x.xl->XSetForeground(x.dpy, gc, x11Pixel(x, pressed ? BEVEL_LIGHT : BEVEL_DARK));
    x.xl->XDrawLine(x.dpy, b, gc, 1, cy - 2, cx - 2, cy - 2);
    x.xl->XDrawLine(x.dpy, b, gc, cx - 2, 1, cx - 2, cy - 2);
    x.xl->XSetForeground(x.dpy, gc, x11Pixel(x, 0x000000));
    int shift = pressed ? 1 : 0;
    x11DrawText(x, b, gc, "OK", shift, shift, cx, cy, DT_CENTER | DT_VCENTER);
    x.xl->XFreeGC(x.dpy, gc);
}

Window createBox(X11Display& x, const Layout& l, const std::string& caption) {
    int left = (DisplayWidth(x.dpy, x.screen) - l.cx) / 2;
    int top = (DisplayHeight(x.dpy, x.screen) - l.cy) / 2;
    XSetWindowAttributes a;
    a.background_pixel = x11Pixel(x, DIALOG_GREY);
    a.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask;
    a.cursor = x.arrow;
    Window w = x.xl->XCreateWindow(x.dpy, x.root, left, top, static_cast<unsigned>(l.cx),
                                   static_cast<unsigned>(l.cy), 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWBackPixel | CWEventMask | CWCursor, &a);
    x11SetTitle(x, w, caption);
    x11FixGeometry(x, w, left, top, l.cx, l.cy);
    XClassHint cls = {const_cast<char*>("os2stub"), const_cast<char*>("Os2stub")};
    x.xl->XSetClassHint(x.dpy, w, &cls);
    XWMHints* hints = x.xl->XAllocWMHints();
    hints->flags = InputHint;
    hints->input = True;
    x.xl->XSetWMHints(x.dpy, w, hints);
    x.xl->XFree(hints);
    x.xl->XSetWMProtocols(x.dpy, w, &x.wmDeleteWindow, 1);
    x11SetAtomProperty(x, w, x.netWmWindowType, &x.typeDialog, 1);
    x11SetAtomProperty(x, w, x.netWmState, &x.stateModal, 1);
    return w;
}

Window createButton(X11Display& x, Window box, const Layout& l) {
    XSetWindowAttributes a;
    a.background_pixel = x11Pixel(x, DIALOG_GREY);
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask;
    Window b = x.xl->XCreateWindow(x.dpy, box, l.buttonLeft, l.buttonTop,
                                   static_cast<unsigned>(l.buttonCx), BUTTON_CY, 0, CopyFromParent,
                                   InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &a);
    x.xl->XStoreName(x.dpy, b, "OK"); // lets tools that look windows up by name find the button
    x.xl->XMapWindow(x.dpy, b);
    return b;
}

bool isEnter(X11Display& x, XKeyEvent& key) {
    KeySym sym = x.xl->XLookupKeysym(&key, 0);
    return sym == XK_Return || sym == XK_KP_Enter || sym == XK_space;
}

// Waits for the next event. In between, about once a second, a round trip shows that the server
// still answers (a stopped one never returns from it, which the caller sees by the silence).
void nextEvent(X11Display& x, XEvent& ev, std::chrono::steady_clock::time_point& answered,
               const std::function<void()>& answering) {
    for (;;) {
        if (x.xl->XPending(x.dpy) > 0) {
            x.xl->XNextEvent(x.dpy, &ev);
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - answered >= ANSWER_INTERVAL) {
            x.xl->XSync(x.dpy, False);
            answered = std::chrono::steady_clock::now();
            answering();
            continue;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(answered + ANSWER_INTERVAL - now);
        pollfd p = {ConnectionNumber(x.dpy), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left.count()) + 1);
    }
}

// Runs until the box is dismissed (or destroyed by someone else).
void runBox(X11Display& x, Window w, Window b, const Layout& l, const std::string& text,
            const std::function<void()>& answering) {
    bool pressed = false, keyDown = false;
    auto answered = std::chrono::steady_clock::now();
    for (;;) {
        XEvent ev;
        nextEvent(x, ev, answered, answering);
        switch (ev.type) {
        case Expose:
            if (ev.xexpose.count != 0)
                break;
            if (ev.xexpose.window == w)
                drawBox(x, w, l, text);
            else if (ev.xexpose.window == b)
                drawButton(x, b, l.buttonCx, pressed || keyDown);
            break;
        // Like the mouse button, the key presses OK when it goes down and lets it go when it
        // comes up; a release without its press (the Enter that started the program) is not
        // a dismissal.
        case KeyPress:
            if (ev.xkey.window == w && isEnter(x, ev.xkey) && !keyDown) {
                keyDown = true;
                drawButton(x, b, l.buttonCx, true);
            }
            break;
        case KeyRelease:
            if (ev.xkey.window == w && isEnter(x, ev.xkey) && keyDown)
                return;
            break;
        case ButtonPress:
            if (ev.xbutton.window == b && ev.xbutton.button == Button1) {
                pressed = true;
                drawButton(x, b, l.buttonCx, pressed);
            }
            break;
        case ButtonRelease:
            if (ev.xbutton.window == b && ev.xbutton.button == Button1 && pressed) {
                bool inside = ev.xbutton.x >= 0 && ev.xbutton.y >= 0 && ev.xbutton.x < l.buttonCx &&
                              ev.xbutton.y < BUTTON_CY;
                if (inside)
                    return;
                pressed = false;
                drawButton(x, b, l.buttonCx, pressed);
            }
            break;
        case ClientMessage:
            if (ev.xclient.window == w && ev.xclient.message_type == x.wmProtocols &&
                static_cast<Atom>(ev.xclient.data.l[0]) == x.wmDeleteWindow)
                return;
            break;
        case DestroyNotify:
            if (ev.xdestroywindow.window == w)
                return;
            break;
        }
    }
}

} // namespace

void x11MessageBox(X11Display& x, const std::string& message, const std::string& caption,
                   ULONG style, const std::function<void()>& answering) {
    const int screenCx = DisplayWidth(x.dpy, x.screen);
    const int maxCx = std::min(MAX_TEXT_CX, screenCx - 4 * MARGIN - ICON_SIZE);
    const std::string text = wrapText(x, message, std::max(ICON_SIZE, maxCx));
    Layout l = layOut(x, text, (style & MB_ICONMASK) == MB_ERROR);
    Window w = createBox(x, l, caption);
    Window b = createButton(x, w, l);
    x11MapAndWait(x, w);
    // Without a window manager nobody gives the box the keyboard; ask for it ourselves.
    x.xl->XSetInputFocus(x.dpy, w, RevertToParent, CurrentTime);
    drawBox(x, w, l, text);
    drawButton(x, b, l.buttonCx, false);
    x.xl->XFlush(x.dpy);
    runBox(x, w, b, l, text, answering);
    x.xl->XDestroyWindow(x.dpy, w);
    x.xl->XSync(x.dpy, False);
}

} // namespace os2posix
