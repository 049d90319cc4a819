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
namespace {

void applyEnv(const std::vector<std::string>& env) {
    for (const std::string& e : env) {
        size_t eq = e.find('=');
        if (eq == std::string::npos)
            unsetenv(e.c_str());
        else
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
}

[[noreturn]] void execArgv(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

void redirect(int fd, const fs::path& file) {
    int f = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (f >= 0) {
        dup2(f, fd);
        close(f);
    }
}

} // namespace

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos)
            end = p.size();
        fs::path candidate = fs::path(p.substr(start, end - start)) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        start = end + 1;
    }
    return "";
}

Xvfb::Xvfb(int cx, int cy) {
    std::string xvfb = findProgram("Xvfb");
    int fds[2];
    if (xvfb.empty() || pipe(fds) != 0)
        return;
    pid = fork();
    if (pid == 0) {
        close(fds[0]);
        redirect(2, "/dev/null");
        std::string screen = std::to_string(cx) + "x" + std::to_string(cy) + "x24";
        execArgv({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-br",
                  "-nolisten", "tcp", "-noreset"});
    }
    close(fds[1]);
    // Xvfb writes the display number it chose once it accepts connections.
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (!number.empty())
        display_ = ":" + number;
}

Xvfb::~Xvfb() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const fs::path& out, const fs::path& err) {
    pid = fork();
    if (pid == 0) {
        applyEnv(env);
        redirect(1, out);
        redirect(2, err);
        execArgv(argv);
    }
}

Child::~Child() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

int Child::wait(int deadlineMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    while (pid > 0) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

std::string run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                int* status) {
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        applyEnv(env);
        dup2(fds[1], 1);
        close(fds[1]);
        redirect(2, "/dev/null");
        execArgv(argv);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

bool waitForFile(const fs::path& p, int deadlineMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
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
    XSendEvent(dpy, window, False, NoEventMask, &ev);
    XCloseDisplay(dpy);
}

bool windowRect(const std::string& display, unsigned long window, Rect& r) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy)
        return false;
    XWindowAttributes wa;
    Window child;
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
    XSync(d, False);
    dpy = d;
}

MapWatcher::~MapWatcher() {
    if (dpy)
        XCloseDisplay(static_cast<Display*>(dpy));
}

bool MapWatcher::waitForMap(int deadlineMs) {
    Display* d = static_cast<Display*>(dpy);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    for (;;) {
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == MapNotify)
                return true;
        }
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
