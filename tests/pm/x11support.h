// Helpers of the X11 tests: a private Xvfb server, child processes with a deadline, and
// screenshots read back as RGB pixels.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child.h"

namespace pmtest {

// Finds a program on PATH; empty when it is not installed.
using testsupport::findProgram;

// An Xvfb server on a free display number, of the given screen size, with a black root window.
class Xvfb {
  public:
    Xvfb(int cx, int cy);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    bool running() const { return !display_.empty(); }
    const std::string& display() const { return display_; }
    // SIGSTOP and SIGCONT: a server that stops answering without closing its connections.
    void stop();
    void resume();

  private:
    pid_t pid = -1;
    std::string display_;
};

// A child process with its own environment changes; its standard output and error go to files.
class Child {
  public:
    // env entries "NAME=value" are set, "NAME" alone is unset.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::filesystem::path& out, const std::filesystem::path& err);
    // Waits for the exit: its status, 128 + the signal that killed it, or -1 when it has not
    // ended before the (generous) deadline. A child still running is killed with the object.
    int wait(int deadlineMs = 10000);

  private:
    testsupport::ChildProcess process;
};

// Runs a command to its end and returns its standard output (trimmed); exit status in *status.
std::string run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                int* status = nullptr);

// Polls until the file exists; false when the deadline passed first.
bool waitForFile(const std::filesystem::path& p, int deadlineMs = 10000);

struct Shot {
    int cx = 0, cy = 0;
    std::vector<std::uint32_t> rgb; // 0xRRGGBB, row by row from the top
    std::uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * cx + x]; }
};

// The root window's pixels as the X server holds them now.
bool screenshot(const std::string& display, Shot& shot);

struct Rect {
    int x = 0, y = 0, cx = 0, cy = 0;
};
// A window's rectangle on the screen (root coordinates); false when there is no such window.
bool windowRect(const std::string& display, unsigned long window, Rect& r);

// Runs xdotool on the display; its trimmed output.
std::string xdotool(const std::string& display, const std::vector<std::string>& args,
                    int* status = nullptr);
// Polls "xdotool search ARGS" until a window matches; its id, or "" after the deadline.
std::string waitForWindow(const std::string& display, const std::vector<std::string>& search);

// Watches the display for top-level windows being mapped, from the moment it is made.
class MapWatcher {
  public:
    explicit MapWatcher(const std::string& display);
    ~MapWatcher();
    MapWatcher(const MapWatcher&) = delete;
    MapWatcher& operator=(const MapWatcher&) = delete;
    bool ok() const { return dpy != nullptr; }
    // Waits for the next top-level window to be mapped; false after the deadline.
    bool waitForMap(int deadlineMs = 10000);

  private:
    void* dpy = nullptr;
};

// A window's _NET_WM_NAME; "" when it has none.
std::string netWmName(const std::string& display, unsigned long window);
// Sends WM_DELETE_WINDOW as a window manager does when the user closes a window.
void closeWindow(const std::string& display, unsigned long window);

} // namespace pmtest
