/*
 * Runs a private X server and the programs under test as child processes, and looks at that server
 * from outside as a user or window manager would. An Xvfb object starts the server and learns its
 * display name, which the other helpers take to find it. Screenshots, window rectangles, names and
 * close requests each use a short-lived Xlib connection, while key presses, clicks and window
 * searches go through the xdotool program. A MapWatcher keeps one connection open instead, and has
 * to exist before the program whose window it should see is started.
 */
#include "tests/pm/x11support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace pmtest {

Xvfb::Xvfb(int cx, int cy) {
    int fds[2];
    if (findProgram("Xvfb").empty() || pipe2(fds, O_CLOEXEC) != 0)
        return;
    testsupport::ChildSpec launch;
    launch.argv = {"Xvfb",    "-displayfd", "3",
                   "-screen", "0",          std::to_string(cx) + "x" + std::to_string(cy) + "x24",
                   "-br",     "-nolisten",  "tcp",
                   "-noreset"};
    launch.passFd = fds[1];
    pid = testsupport::spawnChild(launch);
    // With the parent's copy of the write end closed, a server that dies early gives end of file
    // at once; otherwise the loop below would sit out its timeout.
    close(fds[1]);
    // Xvfb writes the display number it chose once it accepts connections.
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    char c;
    // The ten seconds apply to each byte. Reading stops at the line feed, at end of file or on
    // silence, so "99\n" yields the display ":99".
    while (pid > 0 && poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (!number.empty())
        display_ = ":" + number;
}

Xvfb::~Xvfb() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        kill(pid, SIGCONT); // a stopped server takes the SIGTERM only once it runs again
        testsupport::reapChild(pid, std::chrono::seconds(5));
    }
}

// A stopped server keeps its sockets, so clients can still send requests but get no answers,
// unlike with a server that has exited.
void Xvfb::stop() {
    if (pid > 0)
        kill(pid, SIGSTOP);
}

// Must run before a connection to a stopped server is closed, since XCloseDisplay waits for the
// server.
void Xvfb::resume() {
    if (pid > 0)
        kill(pid, SIGCONT);
}

namespace {
testsupport::ChildSpec childSpec(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env, const fs::path& out,
                                 const fs::path& err) {
    testsupport::ChildSpec launch;
    launch.argv = argv;
    launch.env = env;
    launch.out = out;
    launch.err = err;
    return launch;
}
} // namespace

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const fs::path& out, const fs::path& err)
    : process(childSpec(argv, env, out, err)) {}

// Returns the exit status, 128 plus the signal number for a child that was killed (143 for
// SIGTERM), or -1 at the deadline. Tests also use the -1 to show that a child is still running.
int Child::wait(int deadlineMs) {
    const testsupport::ChildEnd end = process.wait(std::chrono::milliseconds(deadlineMs));
    if (end.timedOut)
        return -1;
    return end.exited ? end.status : end.signal != 0 ? 128 + end.signal : -1;
}

std::string run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                int* status) {
    testsupport::ChildRun r = testsupport::runChild(childSpec(argv, env, "", "/dev/null"));
    if (status)
        *status = r.end.exitStatus();
    std::string out = r.out;
    // Only the end is trimmed: line feeds between several results stay, and waitForWindow relies
    // on them to cut out the first.
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

bool waitForFile(const fs::path& p, int deadlineMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    // The file is looked for before the clock is read, so one that already exists succeeds even
    // with a deadline of zero.
    while (!fs::exists(p)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool screenshot(const std::string& display, Shot& shot) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy)
        return false;
    Window root = DefaultRootWindow(dpy);
    XWindowAttributes wa;
    XGetWindowAttributes(dpy, root, &wa);
    // The root window's image includes the windows shown on top of it, so one request captures the
    // whole screen. The caller's shot is left untouched if it fails.
    XImage* img = XGetImage(dpy, root, 0, 0, static_cast<unsigned>(wa.width),
                            static_cast<unsigned>(wa.height), AllPlanes, ZPixmap);
    if (!img) {
        XCloseDisplay(dpy);
        return false;
    }
    shot.cx = wa.width;
    shot.cy = wa.height;
    shot.rgb.assign(static_cast<size_t>(wa.width) * wa.height, 0);
    // A 24-bit TrueColor screen: the pixel value is the RGB value under the visual's masks.
    for (int y = 0; y < wa.height; ++y)
        for (int x = 0; x < wa.width; ++x) {
            unsigned long p = XGetPixel(img, x, y);
            // The shifts rely on masks of 0xFF0000, 0xFF00 and 0xFF: a pixel 0xCC4020 splits into
            // 0xCC, 0x40 and 0x20 and is joined again as 0xCC4020.
            std::uint32_t r = static_cast<std::uint32_t>((p & img->red_mask) >> 16);
            std::uint32_t g = static_cast<std::uint32_t>((p & img->green_mask) >> 8);
            std::uint32_t b = static_cast<std::uint32_t>(p & img->blue_mask);
            shot.rgb[static_cast<size_t>(y) * wa.width + x] = (r << 16) | (g << 8) | b;
        }
    XDestroyImage(img);
    XCloseDisplay(dpy);
    return true;
}

// Reads a window's _NET_WM_NAME.
std::string netWmName(const std::string& display, unsigned long window) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy)
        return "";
    Atom name = XInternAtom(dpy, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string result;
    // The length 256 counts 32-bit units, so up to 1024 bytes are read. A property that is absent
    // or of another type leaves the result empty.
    if (XGetWindowProperty(dpy, window, name, 0, 256, False, utf8, &type, &format, &n, &after,
                           &data) == Success &&
        data) {
        result.assign(reinterpret_cast<char*>(data), n);
        XFree(data);
    }
    XCloseDisplay(dpy);
    return result;
}

// Sends WM_DELETE_WINDOW as a window manager does when the user closes a window.
void closeWindow(const std::string& display, unsigned long window) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy)
        return;
    XEvent ev = {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window. It is only queued here; XCloseDisplay flushes it.
    XSendEvent(dpy, window, False, NoEventMask, &ev);
    XCloseDisplay(dpy);
}

bool windowRect(const std::string& display, unsigned long window, Rect& r) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy)
        return false;
    XWindowAttributes wa;
    Window child;
    // The attributes give a position relative to the parent, which is wrong for a nested window
    // such as a button, so the window's origin is translated to root coordinates.
    bool ok = XGetWindowAttributes(dpy, window, &wa) &&
              XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &r.x, &r.y, &child);
    r.cx = wa.width;
    r.cy = wa.height;
    XCloseDisplay(dpy);
    return ok;
}

std::string xdotool(const std::string& display, const std::vector<std::string>& args, int* status) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, {"DISPLAY=" + display}, status);
}

std::string waitForWindow(const std::string& display, const std::vector<std::string>& search) {
    std::vector<std::string> args = {"search"};
    args.insert(args.end(), search.begin(), search.end());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        std::string id = xdotool(display, args, &status);
        // A search that finds nothing is retried until the ten seconds are over; of several
        // matches the first id is returned.
        if (status == 0 && !id.empty())
            return id.substr(0, id.find('\n'));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

MapWatcher::MapWatcher(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        return;
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    // Waits until the server has handled the selection, so that a program started after the
    // constructor cannot map a window unnoticed.
    XSync(d, False);
    dpy = d;
}

MapWatcher::~MapWatcher() {
    if (dpy)
        XCloseDisplay(static_cast<Display*>(dpy));
}

// Needs an open connection. It returns at the first map event and leaves later ones queued for the
// next call.
bool MapWatcher::waitForMap(int deadlineMs) {
    Display* d = static_cast<Display*>(dpy);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    for (;;) {
        // Xlib may already have read events into its own queue, where poll on the socket would not
        // see them, so the queue is emptied before sleeping.
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == MapNotify)
                return true;
        }
        // Other events, such as a window's creation, also wake the poll. Recomputing the rest
        // keeps them from extending the deadline: woken after 120 of 300 ms, it sleeps at most 180
        // more.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            return false;
        pollfd p = {ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left));
    }
}

} // namespace pmtest
