// The real stub on a private Xvfb server: its please-wait window while it unpacks, and its
// error box when no installer can be found, dismissed with Enter as a user would.
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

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

TEST_F(PmX11Stub, PleaseWaitWindowIsUpWhileTheStubUnpacks) {
    // A large help file makes the unpacking last a while. The test stops the stub as soon as
    // its window is mapped and lets it run on in small steps until the window is painted, so
    // the window cannot go before the test has looked at it.
    arcbuild::PackageSpec installer = stubtest::installerPackage("0.9.16");
    for (arcbuild::FileSpec& f : installer.files) {
        if (f.name == "tamsel.hlp") {
            f.data.assign(8 << 20, 'h');
            f.method = arcbuild::METHOD_STORED;
        }
    }
    fs::path package = makePackage(startDir / "PKG.EXE", {installer});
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

} // namespace
