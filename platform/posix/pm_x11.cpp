// The X11 rendering: each shown frame is a top-level X window that we paint ourselves. The stub
// runs no message loop, so a frame is painted when it is shown or changed, and any Expose
// events that arrived meanwhile are answered whenever the stub calls in again.
//
// Xlib waits for a server's replies without bound, and a server that stops answering (stopped,
// or its machine gone) must not hold the stub. So every Xlib call is made on a thread of its
// own, one step at a time, while the caller waits for the step with a deadline and for the
// signals that end a run. A step that does not end in time, a connection that fails, or a caught
// signal gives the display up: its connection is shut down, so that the server drops our
// windows, the thread is left to itself, and the texts go to the terminal from then on.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <dirent.h>
#include <langinfo.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/hostops.h"
#include "platform/posix/pm_render.h"
#include "platform/posix/pm_x11.h"
#include "platform/posix/signals.h"

namespace os2posix {
namespace {

constexpr ULONG BORDER_DARK = 0x404040;
constexpr int DLGBORDER_WIDTH = 3;
// How long a step may take, and the message box may go without a sign of the server, before the
// display is given up: a server that answers takes milliseconds, a window manager that holds a
// window back up to the 3 s that showing waits for it.
constexpr int STEP_MS = 5000;
constexpr std::size_t X_THREAD_STACK = 1 << 20;

// A display given up is not tried again in this process: its thread may still be inside Xlib.
std::atomic<bool> givenUpOnce{false};

// The windows as the X thread keeps them: every Xlib call of the rendering is made here.
class Scene {
  public:
    X11Display x;

    void close() {
        if (!x.dpy)
            return;
        for (auto& w : windows)
            x.xl->XDestroyWindow(x.dpy, w.second.window);
        windows.clear();
        x11Close(x);
    }

    void screenSize(LONG& cx, LONG& cy) const {
        cx = DisplayWidth(x.dpy, x.screen);
        cy = DisplayHeight(x.dpy, x.screen);
    }

    void show(const PmFrame& f, LONG screenCy) {
        answerExposures();
        auto it = windows.find(f.frame);
        if (it == windows.end())
            it = windows.emplace(f.frame, XFrame{create(f), f}).first;
        it->second.frame = f;
        place(f, it->second.window, screenCy);
        x11MapAndWait(x, it->second.window);
        paint(f, it->second.window);
        x.xl->XSync(x.dpy, False);
    }

    void update(const PmFrame& f, LONG screenCy) {
        auto it = windows.find(f.frame);
        if (it == windows.end())
            return;
        it->second.frame = f;
        place(f, it->second.window, screenCy);
        paint(f, it->second.window);
        answerExposures();
        x.xl->XSync(x.dpy, False);
    }

    void hide(HWND frame) {
        auto it = windows.find(frame);
        if (it == windows.end())
            return;
        x.xl->XUnmapWindow(x.dpy, it->second.window);
        x.xl->XSync(x.dpy, False);
    }

    void destroy(HWND frame) {
        auto it = windows.find(frame);
        if (it == windows.end())
            return;
        x.xl->XUnmapWindow(x.dpy, it->second.window);
        x.xl->XDestroyWindow(x.dpy, it->second.window);
        windows.erase(it);
        x.xl->XSync(x.dpy, False);
    }

    // OS/2 sets one pointer for the whole desktop; here it can only be set over our windows.
    void setPointer(PmPointer p) {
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

    void messageBox(const std::string& text, const std::string& caption, ULONG style,
                    const std::function<void()>& answering) {
        answerExposures();
        x11MessageBox(x, text, caption, style, answering);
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
    void place(const PmFrame& f, Window w, LONG screenCy) {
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

    std::map<HWND, XFrame> windows;
};

// What the caller and the X thread share. The scene is the X thread's alone; the rest is read
// and written under the mutex.
struct Link {
    std::mutex m;
    std::condition_variable posted; // the X thread waits here for a step
    std::function<void(Link&)> step;
    bool pending = false; // a step posted and not yet ended
    bool quit = false;
    bool givenUp = false;
    bool lost = false;    // the connection failed under Xlib
    unsigned beats = 0;   // a long step's signs of a server that still answers
    int connection = -1;  // the display's socket while it is open
    bool opening = false; // the display is being opened, on a socket that Xlib has not told of
    std::vector<int> socketsBefore; // the process's sockets before the opening
    int done = -1;                  // an eventfd, readable after a step's end, a beat or a loss
    bool opened = false;            // the open step's results
    LONG screenCx = 0, screenCy = 0;
    Scene scene;

    ~Link() {
        if (done >= 0)
            ::close(done);
    }
    void tell() {
        const std::uint64_t one = 1;
        ssize_t written = write(done, &one, sizeof one);
        (void)written; // a counter that is not read yet has a wake-up already
    }
    void beat() {
        std::lock_guard<std::mutex> hold(m);
        ++beats;
        tell();
    }
};

thread_local Link* threadLink = nullptr;

// The links of displays given up, kept for the process's life: Xlib is not called again to free
// what it holds for them.
std::vector<std::shared_ptr<Link>>& givenUpLinks() {
    static auto* links = new std::vector<std::shared_ptr<Link>>;
    return *links;
}

// The process's open sockets, from /proc/self/fd; none when that cannot be read.
std::vector<int> openSockets() {
    std::vector<int> found;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return found;
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        struct stat st;
        if (end != entry->d_name && *end == '\0' && fstat(static_cast<int>(fd), &st) == 0 &&
            S_ISSOCK(st.st_mode))
            found.push_back(static_cast<int>(fd));
    }
    closedir(dir);
    return found;
}

// Xlib's answer to a connection that failed. The caller is told, and the X thread stops here
// for good: Xlib ends the process when this returns. Every signal is blocked on this thread.
int connectionFailed(Display*) {
    if (Link* l = threadLink) {
        std::lock_guard<std::mutex> hold(l->m);
        l->lost = true;
        l->tell();
    }
    for (;;)
        pause();
}

void* runXThread(void* arg) {
    auto* handed = static_cast<std::shared_ptr<Link>*>(arg);
    std::shared_ptr<Link> link = std::move(*handed);
    delete handed;
    threadLink = link.get();
    std::unique_lock<std::mutex> hold(link->m);
    for (;;) {
        link->posted.wait(hold, [&] { return link->pending || link->quit || link->givenUp; });
        if (link->givenUp || link->quit)
            break;
        std::function<void(Link&)> step = std::move(link->step);
        hold.unlock();
        step(*link);
        hold.lock();
        link->pending = false;
        link->tell();
    }
    // A step that ended after the display was given up: the server is let go of at once, and
    // Xlib is not called again.
    if (link->connection >= 0) {
        shutdown(link->connection, SHUT_RDWR);
        ::close(link->connection);
        link->connection = -1;
    }
    return nullptr;
}

// Starts the X thread with every signal blocked, so that the caught signals reach the stub's
// own thread and a write to a closed connection raises nothing.
bool startXThread(const std::shared_ptr<Link>& link) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, X_THREAD_STACK);
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    auto* handed = new std::shared_ptr<Link>(link);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attr, runXThread, handed) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attr);
    if (!started)
        delete handed;
    return started;
}

// Whether the locale's name says UTF-8 (as "de_DE.UTF-8" or "C.utf8" do).
bool namesUtf8(const char* locale) {
    std::string name = locale ? locale : "";
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name.find(".utf-8") != std::string::npos || name.find(".utf8") != std::string::npos;
}

// The user's character type for the making of the font set, which takes its conversions from
// the locale current then. The process runs in its own locale otherwise, which comes back when
// this goes: it is held only while the display is opened, when the X thread is the only one that
// runs. A UTF-8 locale that is not installed counts as C.UTF-8.
class UserCtype {
  public:
    UserCtype() {
        const char* now = std::setlocale(LC_CTYPE, nullptr);
        saved = now ? now : "C";
        const char* named = nullptr;
        for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            named = std::getenv(variable);
            if (named && *named)
                break;
        }
        if (!std::setlocale(LC_CTYPE, "") && namesUtf8(named))
            std::setlocale(LC_CTYPE, "C.UTF-8");
        const char* codeset = nl_langinfo(CODESET);
        utf8 = codeset && std::strcmp(codeset, "UTF-8") == 0;
        if (!utf8)
            std::setlocale(LC_CTYPE, saved.c_str());
    }
    ~UserCtype() { std::setlocale(LC_CTYPE, saved.c_str()); }
    UserCtype(const UserCtype&) = delete;
    UserCtype& operator=(const UserCtype&) = delete;

    bool utf8 = false;

  private:
    std::string saved;
};

class X11Rendering : public PmRendering {
  public:
    explicit X11Rendering(std::shared_ptr<Link> l) : link(std::move(l)) {}

    ~X11Rendering() override {
        if (!gaveUp) {
            run([](Link& l) {
                l.scene.close();
                std::lock_guard<std::mutex> hold(l.m);
                l.connection = -1; // closed with the display
            });
        }
        std::lock_guard<std::mutex> hold(link->m);
        link->quit = true;
        link->posted.notify_one();
    }

    // Opens the display named; false when it cannot be opened or does not answer in time.
    bool open(const Xlib* xl, const std::string& name) {
        UserCtype ctype;
        const bool utf8 = ctype.utf8;
        {
            std::lock_guard<std::mutex> hold(link->m);
            link->opening = true;
            link->socketsBefore = openSockets();
        }
        const bool done = run([xl, name, utf8](Link& l) {
            const bool connected = x11Connect(l.scene.x, xl, name.c_str());
            {
                std::lock_guard<std::mutex> hold(l.m);
                l.opening = false;
                if (!connected)
                    return;
                l.connection = ConnectionNumber(l.scene.x.dpy);
                if (l.givenUp)
                    return;
            }
            // Xlib's own answer to a failed connection ends the process; this one stops the
            // thread instead.
            xl->XSetIOErrorHandler(connectionFailed);
            x11Prepare(l.scene.x, utf8);
            std::lock_guard<std::mutex> hold(l.m);
            l.opened = true;
            l.scene.screenSize(l.screenCx, l.screenCy);
        });
        std::lock_guard<std::mutex> hold(link->m);
        screenCx = link->screenCx;
        screenCy = link->screenCy;
        return done && link->opened;
    }

    const char* name() const override { return "x11"; }
    bool lost() const override { return gaveUp; }

    void screenSize(LONG& cx, LONG& cy) override {
        cx = screenCx;
        cy = screenCy;
    }

    void show(PmFrame& f) override {
        const LONG cy = screenCy;
        run([f, cy](Link& l) { l.scene.show(f, cy); });
    }
    void update(PmFrame& f) override {
        const LONG cy = screenCy;
        run([f, cy](Link& l) { l.scene.update(f, cy); });
    }
    void hide(PmFrame& f) override {
        const HWND frame = f.frame;
        run([frame](Link& l) { l.scene.hide(frame); });
    }
    void destroy(PmFrame& f) override {
        const HWND frame = f.frame;
        run([frame](Link& l) { l.scene.destroy(frame); });
    }
    void setPointer(PmPointer p) override {
        run([p](Link& l) { l.scene.setPointer(p); });
    }

    // The box waits for the user as long as the server shows that it answers.
    bool messageBox(const std::string& text, const std::string& caption, ULONG style) override {
        return run([text, caption, style](
                       Link& l) { l.scene.messageBox(text, caption, style, [&l] { l.beat(); }); },
                   true);
    }

  private:
    // Hands a step to the X thread and waits for its end; false when the display is given up.
    // With beats the deadline counts from the step's last sign of an answering server.
    bool run(std::function<void(Link&)> step, bool beats = false) {
        if (gaveUp)
            return false;
        if (HostCaughtSignal() != 0)
            return giveUp(); // the run is ending: nothing more is shown
        unsigned seen = 0;
        {
            std::lock_guard<std::mutex> hold(link->m);
            link->step = std::move(step);
            link->pending = true;
            seen = link->beats;
            link->posted.notify_one();
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(STEP_MS);
        for (;;) {
            if (HostCaughtSignal() != 0)
                return giveUp();
            {
                std::lock_guard<std::mutex> hold(link->m);
                if (link->lost)
                    return giveUp();
                if (!link->pending)
                    return true;
                if (beats && link->beats != seen) {
                    seen = link->beats;
                    deadline =
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(STEP_MS);
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                return giveUp();
            // The signal pipe is only watched: taking its bytes is the queue's business.
            pollfd fds[2] = {{link->done, POLLIN, 0}, {signalWakeFd(), POLLIN, 0}};
            if (poll(fds, fds[1].fd >= 0 ? 2 : 1, static_cast<int>(left)) > 0 &&
                (fds[0].revents & POLLIN)) {
                std::uint64_t count = 0;
                ssize_t got = read(link->done, &count, sizeof count);
                (void)got;
            }
        }
    }

    bool giveUp() {
        std::lock_guard<std::mutex> hold(link->m);
        link->givenUp = true;
        if (link->connection >= 0) {
            shutdown(link->connection, SHUT_RDWR); // the X thread closes it when it comes back
        } else if (link->opening) {
            // Xlib still waits for the server's first answer, on the socket that came since the
            // opening began (this thread opens none while it waits). Shut down, it makes the
            // opening fail, and the X thread ends instead of waiting on inside Xlib.
            for (int fd : openSockets())
                if (std::find(link->socketsBefore.begin(), link->socketsBefore.end(), fd) ==
                    link->socketsBefore.end())
                    shutdown(fd, SHUT_RDWR);
        }
        link->posted.notify_one();
        givenUpLinks().push_back(link);
        givenUpOnce = true;
        gaveUp = true;
        return false;
    }

    std::shared_ptr<Link> link;
    bool gaveUp = false;
    LONG screenCx = 0, screenCy = 0;
};

} // namespace

std::unique_ptr<PmRendering> pmMakeX11Rendering() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name || givenUpOnce)
        return nullptr;
    const Xlib* xl = x11Library();
    if (!xl)
        return nullptr;
    auto link = std::make_shared<Link>();
    link->done = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (link->done < 0 || !startXThread(link))
        return nullptr;
    auto rendering = std::make_unique<X11Rendering>(link);
    if (!rendering->open(xl, name))
        return nullptr;
    return rendering;
}

} // namespace os2posix
