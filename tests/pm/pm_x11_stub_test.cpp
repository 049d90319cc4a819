// The real stub on a private Xvfb server: its please-wait window while it unpacks, and its
// error box when no installer can be found, dismissed with Enter as a user would.
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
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

constexpr size_t HELP_SIZE = 1 << 20;

TEST_F(PmX11Stub, PleaseWaitWindowIsUpWhileTheStubUnpacks) {
    // The stub writes tamsel.hlp into a FIFO that the test holds open without reading: with more
    // data than a pipe holds, the unpacking stops there until the test has looked.
    arcbuild::PackageSpec installer = stubtest::installerPackage("0.9.16");
    for (arcbuild::FileSpec& f : installer.files) {
        if (f.name == "tamsel.hlp") {
            f.data.assign(HELP_SIZE, 'h');
            f.method = arcbuild::METHOD_STORED;
        }
    }
    fs::path package = makePackage(startDir / "PKG.EXE", {installer});
    fs::path help = tempDir / "tamsel.hlp";
    ASSERT_EQ(mkfifo(help.c_str(), 0644), 0);
    int fifo = open(help.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo, 0);

    KillOnExit guard{start(package)};
    // Data in the FIFO means the unpacking has begun, so the window was shown and drawn.
    pollfd p = {fifo, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "the stub never wrote tamsel.hlp";
    Shot shot;
    ASSERT_TRUE(screenshot(server->display(), shot));
    expectPleaseWait(shot);

    fcntl(fifo, F_SETFL, fcntl(fifo, F_GETFL) & ~O_NONBLOCK);
    size_t total = 0;
    char buf[65536];
    for (ssize_t n; (n = read(fifo, buf, sizeof buf)) > 0;)
        total += static_cast<size_t>(n);
    close(fifo);
    EXPECT_EQ(total, HELP_SIZE);

    stubtest::StubRun r = finish(guard.pid);
    guard.pid = -1;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "") << "with a display nothing goes to the terminal";
    EXPECT_EQ(records().size(), 1u) << "the unpacked installer ran";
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

} // namespace
