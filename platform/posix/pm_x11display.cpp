// The X11 connection and the drawing helpers shared by the frames and the message box.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>

#include <dlfcn.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/posix/pm_x11.h"
#include "platform/printable.h"

namespace os2posix {
namespace {

// The stub has no use for X protocol errors (a focus request on a window a manager has not
// mapped yet, say); Xlib's default handler would end the process.
int ignoreXError(Display*, XErrorEvent*) {
    return 0;
}

// A proportional font near the size of the system's own, else the fixed font that every
// X server has built in.
const char* const FONTS[] = {
    "-*-helvetica-bold-r-normal--14-*-*-*-p-*-iso8859-1",
    "-*-helvetica-medium-r-normal--14-*-*-*-p-*-iso8859-1",
    "-*-*-medium-r-normal--14-*-*-*-p-*-iso8859-1",
    "9x15",
    "fixed",
};
// The same faces for a font set, which picks one of each character set that the locale draws
// with, in this order: a character of Latin-1 comes out as it does with FONTS.
const char FONT_SET[] = "-*-helvetica-bold-r-normal--14-*-*-*-p-*-*-*,"
                        "-*-helvetica-medium-r-normal--14-*-*-*-p-*-*-*,"
                        "-*-*-medium-r-normal--14-*-*-*-p-*-*-*,9x15,fixed";

constexpr int MAP_DEADLINE_MS = 3000;

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines(1);
    for (char c : text) {
        if (c == '\n')
            lines.emplace_back();
        else if (c != '\r')
            lines.back() += c;
    }
    return lines;
}

// Fills the table from the library; false when any call is missing.
bool loadCalls(void* lib, Xlib& calls) {
    bool complete = true;
#define OS2STUB_XLIB_LOAD(name)                                                                    \
    calls.name = reinterpret_cast<decltype(calls.name)>(dlsym(lib, #name));                        \
    complete = complete && calls.name != nullptr;
    OS2STUB_XLIB_CALLS(OS2STUB_XLIB_LOAD)
#undef OS2STUB_XLIB_LOAD
    return complete;
}

} // namespace

const Xlib* x11Library() {
    // Each library is loaded once and never unloaded, and its table outlives the process's
    // static objects: Xlib keeps state (its error handler, extension hooks) that outlives any
    // display we close, and an X thread that was given up may still hold a table at exit. A
    // library that failed is tried again next time.
    static auto* loaded = new std::map<std::string, Xlib>;
    const char* env = std::getenv("OS2STUB_X11_LIBRARY");
    std::string name = env && *env ? env : "libX11.so.6";
    auto it = loaded->find(name);
    if (it != loaded->end())
        return &it->second;
    void* lib = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return nullptr;
    Xlib calls;
    if (!loadCalls(lib, calls)) {
        dlclose(lib);
        return nullptr;
    }
    return &loaded->emplace(name, calls).first->second;
}

bool x11Connect(X11Display& x, const Xlib* xl, const char* name) {
    x.xl = xl;
    x.dpy = xl->XOpenDisplay(name);
    if (!x.dpy)
        return false;
    xl->XSetErrorHandler(ignoreXError);
    x.screen = DefaultScreen(x.dpy);
    x.root = RootWindow(x.dpy, x.screen);
    return true;
}

void x11Prepare(X11Display& x, bool utf8) {
    if (utf8 && x.xl->XSupportsLocale()) {
        char** missing = nullptr;
        int missingCount = 0;
        char* drawnInstead = nullptr;
        // Character sets without a font are drawn as the font set's default string; the
        // stub's own texts are ASCII, and a path of the user's mostly Latin.
        x.fontSet = x.xl->XCreateFontSet(x.dpy, FONT_SET, &missing, &missingCount, &drawnInstead);
        if (missing)
            x.xl->XFreeStringList(missing);
    }
    for (const char* f : FONTS)
        if ((x.font = x.xl->XLoadQueryFont(x.dpy, f)) != nullptr)
            break;
    x.arrow = x.xl->XCreateFontCursor(x.dpy, XC_left_ptr);
    x.text = x.xl->XCreateFontCursor(x.dpy, XC_xterm);
    x.watch = x.xl->XCreateFontCursor(x.dpy, XC_watch);
    x.current = x.arrow;
    auto atom = [&](const char* n) { return x.xl->XInternAtom(x.dpy, n, False); };
    x.wmProtocols = atom("WM_PROTOCOLS");
    x.wmDeleteWindow = atom("WM_DELETE_WINDOW");
    x.netWmName = atom("_NET_WM_NAME");
    x.utf8String = atom("UTF8_STRING");
    x.motifWmHints = atom("_MOTIF_WM_HINTS");
    x.netWmWindowType = atom("_NET_WM_WINDOW_TYPE");
    x.typeSplash = atom("_NET_WM_WINDOW_TYPE_SPLASH");
    x.typeDialog = atom("_NET_WM_WINDOW_TYPE_DIALOG");
    x.netWmState = atom("_NET_WM_STATE");
    x.stateModal = atom("_NET_WM_STATE_MODAL");
    x.stateSkipTaskbar = atom("_NET_WM_STATE_SKIP_TASKBAR");
}

void x11Close(X11Display& x) {
    if (!x.dpy)
        return;
    if (x.font)
        x.xl->XFreeFont(x.dpy, x.font);
    if (x.fontSet)
        x.xl->XFreeFontSet(x.dpy, x.fontSet);
    x.xl->XFreeCursor(x.dpy, x.arrow);
    x.xl->XFreeCursor(x.dpy, x.text);
    x.xl->XFreeCursor(x.dpy, x.watch);
    x.xl->XCloseDisplay(x.dpy);
    x = X11Display();
}

unsigned long x11Pixel(X11Display& x, ULONG rgb) {
    XColor c;
    std::memset(&c, 0, sizeof c);
    c.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 0x101);
    c.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 0x101);
    c.blue = static_cast<unsigned short>((rgb & 0xFF) * 0x101);
    c.flags = DoRed | DoGreen | DoBlue;
    if (!x.xl->XAllocColor(x.dpy, DefaultColormap(x.dpy, x.screen), &c))
        return (rgb & 0x808080) ? WhitePixel(x.dpy, x.screen) : BlackPixel(x.dpy, x.screen);
    return c.pixel;
}

void x11SetTitle(X11Display& x, Window w, const std::string& title) {
    x.xl->XStoreName(x.dpy, w, title.c_str());
    std::string utf8;
    if (x.fontSet) {
        utf8 = printableText(title);
    } else {
        for (unsigned char c : title) {
            if (c < 0x80) {
                utf8 += static_cast<char>(c);
            } else {
                utf8 += static_cast<char>(0xC0 | (c >> 6));
                utf8 += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
    }
    x.xl->XChangeProperty(x.dpy, w, x.netWmName, x.utf8String, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(utf8.data()),
                          static_cast<int>(utf8.size()));
}

void x11FixGeometry(X11Display& x, Window w, int left, int top, int cx, int cy) {
    XSizeHints* hints = x.xl->XAllocSizeHints();
    hints->flags = USPosition | USSize | PMinSize | PMaxSize;
    hints->x = left;
    hints->y = top;
    hints->width = hints->min_width = hints->max_width = cx;
    hints->height = hints->min_height = hints->max_height = cy;
    x.xl->XSetWMNormalHints(x.dpy, w, hints);
    x.xl->XFree(hints);
}

void x11SetDecorations(X11Display& x, Window w, bool decorated) {
    // flags, functions, decorations, input mode, status; flag 2 = the decorations field is set.
    long hints[5] = {2, 0, decorated ? 1 : 0, 0, 0};
    x.xl->XChangeProperty(x.dpy, w, x.motifWmHints, x.motifWmHints, 32, PropModeReplace,
                          reinterpret_cast<unsigned char*>(hints), 5);
}

void x11SetAtomProperty(X11Display& x, Window w, Atom property, const Atom* atoms, int count) {
    x.xl->XChangeProperty(x.dpy, w, property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(atoms), count);
}

void x11MapAndWait(X11Display& x, Window w) {
    x.xl->XMapRaised(x.dpy, w);
    x.xl->XFlush(x.dpy);
    bool mapped = false, exposed = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(MAP_DEADLINE_MS);
    while (!(mapped && exposed)) {
        XEvent ev;
        if (x.xl->XCheckWindowEvent(x.dpy, w, StructureNotifyMask | ExposureMask, &ev)) {
            if (ev.type == MapNotify)
                mapped = true;
            else if (ev.type == Expose)
                exposed = true;
            continue;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            break;
        pollfd p = {ConnectionNumber(x.dpy), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left));
    }
}

namespace {

// A line as the font set draws it: valid UTF-8 without control characters, which a font set
// would skip or draw as nothing; each other byte shows as \xHH.
std::string drawnUtf8(const std::string& line) {
    return printableText(line);
}

int lineAscent(X11Display& x) {
    if (x.fontSet)
        return -x.xl->XExtentsOfFontSet(x.fontSet)->max_logical_extent.y;
    return x.font ? x.font->ascent : 11;
}

} // namespace

int x11TextWidth(X11Display& x, const std::string& line) {
    if (x.fontSet) {
        const std::string drawn = drawnUtf8(line);
        return x.xl->Xutf8TextEscapement(x.fontSet, drawn.data(), static_cast<int>(drawn.size()));
    }
    if (!x.font)
        return static_cast<int>(line.size()) * 8;
    return x.xl->XTextWidth(x.font, line.data(), static_cast<int>(line.size()));
}

int x11LineHeight(X11Display& x) {
    if (x.fontSet)
        return x.xl->XExtentsOfFontSet(x.fontSet)->max_logical_extent.height;
    return x.font ? x.font->ascent + x.font->descent : 14;
}

void x11DrawText(X11Display& x, Drawable d, GC gc, const std::string& text, int left, int top,
                 int cx, int cy, ULONG dtFlags) {
    std::vector<std::string> lines = splitLines(text);
    int lh = x11LineHeight(x);
    int ascent = lineAscent(x);
    int blockHeight = lh * static_cast<int>(lines.size());
    int y = top;
    if (dtFlags & DT_VCENTER)
        y = top + (cy - blockHeight) / 2;
    else if (dtFlags & 0x0800) // DT_BOTTOM
        y = top + cy - blockHeight;
    if (x.font && !x.fontSet)
        x.xl->XSetFont(x.dpy, gc, x.font->fid);
    for (const std::string& line : lines) {
        int w = x11TextWidth(x, line);
        int lx = left;
        if (dtFlags & DT_CENTER)
            lx = left + (cx - w) / 2;
        else if (dtFlags & 0x0200) // DT_RIGHT
            lx = left + cx - w;
        if (x.fontSet) {
            const std::string drawn = drawnUtf8(line);
            x.xl->Xutf8DrawString(x.dpy, d, x.fontSet, gc, lx, y + ascent, drawn.data(),
                                  static_cast<int>(drawn.size()));
        } else {
            x.xl->XDrawString(x.dpy, d, gc, lx, y + ascent, line.data(),
                              static_cast<int>(line.size()));
        }
        y += lh;
    }
}

} // namespace os2posix
