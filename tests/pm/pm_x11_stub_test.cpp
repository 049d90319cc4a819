// The real stub on a private Xvfb server: its please-wait window while it unpacks, and its
// error box when no installer can be found, dismissed with Enter as a user would; the signals
// that end a run while they are up, and a server that stops answering at any moment.
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "tests/pm/shotcheck.h"
#include "tests/pm/x11support.h"
#include "tests/stub/e2e_support.h"

namespace fs = std::filesystem;
using namespace pmtest;

namespace {

class PmX11Stub : public stubtest::StubEndToEnd {
  protected:
    void SetUp() override {
        StubEndToEnd::SetUp();
        if (findProgram("Xvfb").empty() || findProgram("xdotool").empty())
            GTEST_SKIP() << "Xvfb or xdotool is not installed";
        server = std::make_unique<Xvfb>(1280, 721);
        ASSERT_TRUE(server->running()) << "Xvfb did not start";
        env["DISPLAY"] = server->display();
        env.erase("OS2STUB_NO_X11");
    }

    std::unique_ptr<Xvfb> server;
};

// Kills the stub when a test gives up on it, so that no run outlives its test.
struct KillOnExit {
    pid_t pid;
    ~KillOnExit() {
        if (pid > 0 && kill(pid, SIGKILL) == 0)
            waitpid(pid, nullptr, 0);
    }
};

// Whether the centre of the screen shows black text on white: the please-wait window painted.
bool painted(const Shot& shot) {
    int x = shot.cx / 2, y = shot.cy / 2;
    return findColour(shot, WHITE, x - 250, y - 20, x + 250, y + 20).count > 0 &&
           findColour(shot, BLACK, x - 250, y - 20, x + 250, y + 20).count > 0;
}

// A package whose unpacking lasts a while: a large help file, stored.
arcbuild::PackageSpec slowInstaller() {
    arcbuild::PackageSpec installer = stubtest::installerPackage("0.9.16");
    for (arcbuild::FileSpec& f : installer.files) {
        if (f.name == "tamsel.hlp") {
            f.data.assign(8 << 20, 'h');
            f.method = arcbuild::METHOD_STORED;
        }
    }
    return installer;
}

TEST_F(PmX11Stub, PleaseWaitWindowIsUpWhileTheStubUnpacks) {
    // A large help file makes the unpacking last a while. The test stops the stub as soon as
    // its window is mapped and lets it run on in small steps until the window is painted, so
    // the window cannot go before the test has looked at it.
    fs::path package = makePackage(startDir / "PKG.EXE", {slowInstaller()});
    MapWatcher watcher(server->display());
    ASSERT_TRUE(watcher.ok());

    KillOnExit guard{start(package)};
    ASSERT_TRUE(watcher.waitForMap()) << "no window was mapped";
    kill(guard.pid, SIGSTOP);
    Shot shot;
    for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(screenshot(server->display(), shot));
        if (painted(shot))
            break;
        kill(guard.pid, SIGCONT);
        usleep(500);
        kill(guard.pid, SIGSTOP);
    }
    expectPleaseWait(shot);
    kill(guard.pid, SIGCONT);

    stubtest::StubRun r = finish(guard.pid);
    guard.pid = -1;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "") << "with a display nothing goes to the terminal";
    auto rec = records();
    ASSERT_EQ(rec.size(), 1u) << "the unpacked installer ran";
    EXPECT_EQ(rec[0].args.at(0), "-I");
    EXPECT_EQ(rec[0].args.at(1), "-S") << "unpacked";
    ASSERT_TRUE(screenshot(server->display(), shot));
    EXPECT_EQ(findColour(shot, WHITE, 0, 0, shot.cx, shot.cy).count, 0) << "window removed";
}

TEST_F(PmX11Stub, ErrorBoxOfAStubWithoutInstallerIsDismissedWithEnter) {
    fs::path package = makePackage(startDir / "PKG.EXE", {stubtest::appPackage(1)});
    KillOnExit guard{start(package)};
    std::string id = waitForWindow(server->display(), {"--name", "Tamsel: Error"});
    ASSERT_FALSE(id.empty()) << "no error box";
    // The please-wait window has gone before the box appears.
    EXPECT_EQ(xdotool(server->display(), {"search", "--onlyvisible", "--classname", "os2stub"}),
              id);

    int status = -1;
    xdotool(server->display(), {"key", "--window", id, "Return"}, &status);
    EXPECT_EQ(status, 0);
    stubtest::StubRun r = finish(guard.pid);
    guard.pid = -1;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "");
    EXPECT_TRUE(records().empty());
}

// With a display named but no usable Xlib (none at that name, or a library without its calls)
// the stub shows the terminal rendering, adds no message of its own, and maps no window.
class PmX11StubWithoutXlib : public PmX11Stub, public ::testing::WithParamInterface<const char*> {};

TEST_P(PmX11StubWithoutXlib, FallsBackToTheTerminalSilently) {
    env["OS2STUB_X11_LIBRARY"] = GetParam();
    fs::path package = makePackage(startDir / "PKG.EXE", {stubtest::installerPackage("0.9.16")});
    MapWatcher watcher(server->display());
    ASSERT_TRUE(watcher.ok());

    stubtest::StubRun r = run(package);

    EXPECT_EQ(r.status, 0); // the installer's result code
    EXPECT_EQ(r.errors, "Please wait while Tamsel unpacks itself...\n");
    EXPECT_EQ(records().size(), 1u) << "the unpacked installer ran";
    EXPECT_FALSE(watcher.waitForMap(300)) << "a window was mapped";
}

INSTANTIATE_TEST_SUITE_P(Libraries, PmX11StubWithoutXlib,
                         ::testing::Values("/nonexistent/libX11.so.6", "libc.so.6"));

using Clock = std::chrono::steady_clock;

// The moments at which the server stops: before the stub connects (it takes the connection
// and never answers), while the please-wait window is up, while the installer runs, and while
// the error box waits for the user.
enum class Stop {
    BeforeItConnects,
    WhileThePleaseWaitWindowIsUp,
    WhileTheInstallerRuns,
    WhileTheBoxWaits
};

struct StopCase {
    Stop when;
    bool sigterm; // sent 0.3 s after the stop
};

std::string stopCaseName(const ::testing::TestParamInfo<StopCase>& info) {
    const char* const names[] = {"BeforeItConnects", "WhileThePleaseWaitWindowIsUp",
                                 "WhileTheInstallerRuns", "WhileTheBoxWaits"};
    return std::string(names[static_cast<int>(info.param.when)]) +
           (info.param.sigterm ? "ThenSigterm" : "");
}

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << static_cast<int>(c.when) << (c.sigterm ? " then SIGTERM" : "");
}

class PmX11StubStoppedServer : public PmX11Stub, public ::testing::WithParamInterface<StopCase> {};

// The stub never waits for a stopped server for long: it goes on with the terminal texts, or a
// signal ends it at once; either way TMP is left clean and the status is the true one.
TEST_P(PmX11StubStoppedServer, TheRunGoesOnOrEndsWithinSecondsAndLeavesTmpClean) {
    const StopCase c = GetParam();
    const bool box = c.when == Stop::WhileTheBoxWaits;
    fs::path package =
        makePackage(startDir / "PKG.EXE", {box ? stubtest::appPackage(1) : slowInstaller()});
    // A signal finds the installer still running, when it has started; it writes its record
    // only at its end.
    if (c.sigterm || c.when == Stop::WhileTheInstallerRuns)
        env["STANDIN_SLEEP_MS"] = c.sigterm ? "3000" : "1000";
    if (c.when == Stop::WhileTheInstallerRuns)
        useLoaderScript(": > \"$GATE_DIR/started\"\n");
    MapWatcher watcher(server->display());
    ASSERT_TRUE(watcher.ok());
    // Goes before the watcher, whose connection would wait for the server as it closes.
    struct Resume {
        Xvfb& server;
        ~Resume() { server.resume(); }
    } resume{*server};

    if (c.when == Stop::BeforeItConnects)
        server->stop();
    KillOnExit guard{start(package)};
    switch (c.when) {
    case Stop::BeforeItConnects:
        break;
    case Stop::WhileThePleaseWaitWindowIsUp:
        // The stub is held while the server stops, so that it cannot get past the window.
        ASSERT_TRUE(watcher.waitForMap());
        kill(guard.pid, SIGSTOP);
        server->stop();
        kill(guard.pid, SIGCONT);
        break;
    case Stop::WhileTheInstallerRuns:
        ASSERT_TRUE(waitForFile(sandbox / "started"));
        server->stop();
        break;
    case Stop::WhileTheBoxWaits:
        ASSERT_FALSE(waitForWindow(server->display(), {"--name", "Tamsel: Error"}).empty());
        server->stop();
        break;
    }
    if (c.sigterm) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(guard.pid, SIGTERM);
    }
    const auto from = Clock::now();
    const testsupport::ChildEnd end = testsupport::reapChild(guard.pid, std::chrono::seconds(20));
    const auto took = Clock::now() - from;
    guard.pid = -1;
    const std::string errors = sandbox.read("stub.stderr");

    ASSERT_FALSE(end.timedOut) << "the stub hung on the stopped server; " << errors;
    if (c.sigterm) {
        EXPECT_EQ(end.exitStatus(), 128 + SIGTERM) << errors;
        EXPECT_LT(took, std::chrono::seconds(3));
        EXPECT_TRUE(records().empty());
        EXPECT_EQ(errors.find("Tamsel: Error"), std::string::npos) << errors;
    } else if (box) {
        EXPECT_EQ(end.exitStatus(), 1);
        EXPECT_EQ(errors, stubtest::noInstallerBox()) << "the box goes on on the terminal";
        EXPECT_LT(took, std::chrono::seconds(10));
    } else {
        EXPECT_EQ(end.exitStatus(), 0) << errors;
        EXPECT_EQ(records().size(), 1u) << "the installer ran";
        if (c.when == Stop::BeforeItConnects) {
            EXPECT_EQ(errors, stubtest::pleaseWaitLine());
        }
        EXPECT_LT(took, std::chrono::seconds(12));
    }
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
}

INSTANTIATE_TEST_SUITE_P(Moments, PmX11StubStoppedServer,
                         ::testing::Values(StopCase{Stop::BeforeItConnects, false},
                                           StopCase{Stop::BeforeItConnects, true},
                                           StopCase{Stop::WhileThePleaseWaitWindowIsUp, false},
                                           StopCase{Stop::WhileThePleaseWaitWindowIsUp, true},
                                           StopCase{Stop::WhileTheInstallerRuns, false},
                                           StopCase{Stop::WhileTheInstallerRuns, true},
                                           StopCase{Stop::WhileTheBoxWaits, false},
                                           StopCase{Stop::WhileTheBoxWaits, true}),
                         stopCaseName);

struct SignalCase {
    bool box; // the error box is up, else the please-wait window
    int signal;
};

std::string signalCaseName(const ::testing::TestParamInfo<SignalCase>& info) {
    const int n = info.param.signal;
    return std::string(info.param.box ? "Box" : "PleaseWait") + (n == SIGTERM  ? "Sigterm"
                                                                 : n == SIGINT ? "Sigint"
                                                                               : "Sighup");
}

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << (c.box ? "box, signal " : "please-wait, signal ") << c.signal;
}

class PmX11StubSignalled : public PmX11Stub, public ::testing::WithParamInterface<SignalCase> {};

// With a live display, the signals that end a run end it while a window is up as they do on
// the terminal: the window goes, nothing is started or left behind, and the status is 128 + n.
TEST_P(PmX11StubSignalled, ClosesTheWindowAndEndsWith128PlusTheSignal) {
    const SignalCase c = GetParam();
    fs::path package =
        makePackage(startDir / "PKG.EXE", {c.box ? stubtest::appPackage(1) : slowInstaller()});
    env["STANDIN_SLEEP_MS"] = "3000";
    MapWatcher watcher(server->display());
    ASSERT_TRUE(watcher.ok());

    KillOnExit guard{start(package)};
    if (c.box) {
        ASSERT_FALSE(waitForWindow(server->display(), {"--name", "Tamsel: Error"}).empty());
        kill(guard.pid, c.signal);
    } else {
        // Held as soon as the window is mapped, so that the signal comes while it is up.
        ASSERT_TRUE(watcher.waitForMap());
        kill(guard.pid, SIGSTOP);
        kill(guard.pid, c.signal);
        kill(guard.pid, SIGCONT);
    }
    const auto from = Clock::now();
    const testsupport::ChildEnd end = testsupport::reapChild(guard.pid, std::chrono::seconds(10));
    const auto took = Clock::now() - from;
    guard.pid = -1;

    ASSERT_FALSE(end.timedOut) << "the signal did not end the stub";
    EXPECT_EQ(end.exitStatus(), 128 + c.signal);
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(sandbox.read("stub.stderr"), "") << "nobody waits for a box";
    EXPECT_TRUE(records().empty()) << "nothing started";
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
    int status = 0;
    xdotool(server->display(), {"search", "--onlyvisible", "--classname", "os2stub"}, &status);
    EXPECT_NE(status, 0) << "a window of the stub is still up";
}

INSTANTIATE_TEST_SUITE_P(Signals, PmX11StubSignalled,
                         ::testing::Values(SignalCase{false, SIGTERM}, SignalCase{false, SIGINT},
                                           SignalCase{false, SIGHUP}, SignalCase{true, SIGTERM},
                                           SignalCase{true, SIGINT}, SignalCase{true, SIGHUP}),
                         signalCaseName);

} // namespace
