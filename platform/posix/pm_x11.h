// Internal to the X11 rendering: the display connection with the resources that the frames and
// the message box share, and the helpers both use.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <string>

#include "platform/os2.h"

namespace os2posix {

// Every Xlib call the rendering makes. Xlib is loaded at run time, so that the stub starts on a
// machine without X11 libraries; the headers give the calls' types.
// clang-format off
#define OS2STUB_XLIB_CALLS(X) \
    X(XAllocColor) X(XAllocSizeHints) X(XAllocWMHints) X(XChangeProperty) X(XCheckMaskEvent) \
    X(XCheckWindowEvent) X(XCloseDisplay) X(XCreateFontCursor) X(XCreateFontSet) X(XCreateGC) \
    X(XCreateWindow) X(XDefineCursor) X(XDestroyWindow) X(XDrawLine) X(XDrawRectangle) \
    X(XDrawString) X(XExtentsOfFontSet) X(XFillArc) X(XFillRectangle) X(XFlush) X(XFree) \
    X(XFreeCursor) X(XFreeFont) X(XFreeFontSet) X(XFreeGC) X(XFreeStringList) \
    X(XGetWindowAttributes) X(XInternAtom) X(XLoadQueryFont) X(XLookupKeysym) X(XMapRaised) \
    X(XMapWindow) X(XMoveResizeWindow) X(XNextEvent) X(XOpenDisplay) X(XPending) \
    X(XSetClassHint) X(XSetErrorHandler) X(XSetFont) X(XSetForeground) X(XSetIOErrorHandler) \
    X(XSetInputFocus) X(XSetLineAttributes) X(XSetWMHints) X(XSetWMNormalHints) \
    X(XSetWMProtocols) X(XStoreName) X(XSupportsLocale) X(XSync) X(XTextWidth) X(XUnmapWindow) \
    X(Xutf8DrawString) X(Xutf8TextEscapement)
// clang-format on

struct Xlib {
#define OS2STUB_XLIB_MEMBER(name) decltype(&::name) name = nullptr;
    OS2STUB_XLIB_CALLS(OS2STUB_XLIB_MEMBER)
#undef OS2STUB_XLIB_MEMBER
};

// The library named by OS2STUB_X11_LIBRARY, else libX11.so.6, loaded once and kept; null when it
// cannot be loaded or lacks one of the calls.
const Xlib* x11Library();

// The face of frames and of the message box.
constexpr ULONG DIALOG_GREY = 0xCCCCCC;

struct X11Display {
    const Xlib* xl = nullptr;
    Display* dpy = nullptr;
    int screen = 0;
    Window root = 0;
    XFontStruct* font = nullptr;
    // In a UTF-8 locale the text is drawn through a font set, which takes UTF-8; else through
    // font, one byte a character (Latin-1).
    XFontSet fontSet = nullptr;
    Cursor arrow = 0, text = 0, watch = 0;
    Cursor current = 0; // the cursor of the current pointer, defined on every window we map
    Atom wmProtocols = 0, wmDeleteWindow = 0, netWmName = 0, utf8String = 0, motifWmHints = 0,
         netWmWindowType = 0, typeSplash = 0, typeDialog = 0, netWmState = 0, stateModal = 0,
         stateSkipTaskbar = 0;
};

// Opens the display named; false when it cannot be opened. Blocks for as long as the server
// takes to answer: only the rendering's X thread calls it.
bool x11Connect(X11Display& x, const Xlib* xl, const char* name);
// The fonts, cursors and atoms of an open display; with utf8 (the locale current now is a UTF-8
// one) the font set that draws UTF-8 text.
void x11Prepare(X11Display& x, bool utf8);
void x11Close(X11Display& x);

unsigned long x11Pixel(X11Display& x, ULONG rgb);
// WM_NAME and _NET_WM_NAME, which wants UTF-8: the title is UTF-8 already when the text is drawn
// as such, else Latin-1.
void x11SetTitle(X11Display& x, Window w, const std::string& title);
// Fixed size at a program-chosen position, so a window manager neither moves nor resizes it.
void x11FixGeometry(X11Display& x, Window w, int left, int top, int cx, int cy);
void x11SetDecorations(X11Display& x, Window w, bool decorated);
void x11SetAtomProperty(X11Display& x, Window w, Atom property, const Atom* atoms, int count);
// Maps the window and waits until it is mapped and exposed, or until a short deadline passes
// (a window manager may hold a window back); a window that never appears is not waited for
// forever.
void x11MapAndWait(X11Display& x, Window w);
// Draws the lines of text (split at line feeds) in the rectangle, aligned by DT_* flags.
void x11DrawText(X11Display& x, Drawable d, GC gc, const std::string& text, int left, int top,
                 int cx, int cy, ULONG dtFlags);
int x11TextWidth(X11Display& x, const std::string& line);
int x11LineHeight(X11Display& x);

// The error box: shows it and returns when the user dismisses it. While it waits it makes sure
// about once a second that the server still answers, and calls answering after each answer.
void x11MessageBox(X11Display& x, const std::string& text, const std::string& caption, ULONG style,
                   const std::function<void()>& answering);

} // namespace os2posix
