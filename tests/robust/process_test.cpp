// Process faults around real os2stub runs: an installer that crashes or is killed while the
// stub waits, a stub stopped by a signal or killed while it waits or unpacks, many candidates
// that fail to open, and candidate names that are no ordinary readable file. Every run has a
// deadline; none asserts a timing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

#include "archive/records.h"
#include "tests/robust/stub_process.h"
#include "tests/stub/e2e_support.h"
#include "tests/support/bytes.h"

namespace {

namespace fs = std::filesystem;
using robusttest::RUN_LIMIT;
using std::chrono::seconds;
using stubtest::appPackage;
using stubtest::contains;
using stubtest::installerPackage;
using stubtest::noInstallerBox;
using stubtest::pleaseWaitLine;
using stubtest::StubRun;
using stubtest::writeArchive;

using robusttest::NOBODY;

class RobustProcess : public stubtest::StubEndToEnd {
  protected:
    // Runs the installer through the blocker: it stays until release(), then becomes the
    // stand-in, which writes its record.
    void useBlocker() {
        env["OS2_LX_LOADER"] = BLOCKER_EXE;
        env["BLOCKER_READY"] = (sandbox / "ready").string();
        env["BLOCKER_RELEASE"] = (sandbox / "release").string();
        env["BLOCKER_THEN"] = STANDIN_EXE;
    }
    void release() { sandbox.write("release", ""); }
    void rearm() {
        fs::remove(sandbox / "ready");
        fs::remove(sandbox / "release");
    }

    // The installer's pid once it runs and the stub blocks waiting for it; -1 (with a failure)
    // when that does not happen.
    pid_t awaitInstaller(pid_t stub) {
        auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
        while (std::chrono::steady_clock::now() < deadline) {
            if (robusttest::hasEnded(stub)) {
                ADD_FAILURE() << "the stub ended before its installer did";
                return -1;
            }
            std::ifstream in(sandbox / "ready");
            pid_t installer = -1;
            if (in >> installer && robusttest::inChildWait(stub)) {
                return installer;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the stub never waited for a running installer";
        return -1;
    }

    // Ends a started run; a run past the deadline is killed and fails the test.
    StubRun finishWithin(pid_t pid, const std::string& tag = "stub") {
        EXPECT_TRUE(robusttest::awaitExit(pid, RUN_LIMIT)) << tag << " hung and was killed";
        return finish(pid, tag);
    }

    // The stub's own archive lacks the installer, so the start directory is searched.
    fs::path searchingPackage() { return makePackage(startDir / "PKG.EXE", {appPackage(1)}); }
    void writeGoodDistribution() {
        ASSERT_TRUE(
            writeArchive(startDir / "tamsel-1.exe", {installerPackage("0.9.16", "from-exe.txt")}));
    }
};

// --- the installer crashes or is killed while the stub waits --------------------------------

struct InstallerFault {
    const char* name;
    int signal;
    bool fromOutside; // sent by the test while the stub waits, else raised by the installer
};
void PrintTo(const InstallerFault& f, std::ostream* os) {
    *os << f.name;
}

class RobustInstallerFault : public RobustProcess,
                             public ::testing::WithParamInterface<InstallerFault> {
  protected:
    // A crashing installer would otherwise leave a core file in the temporary directory, its
    // working directory.
    void SetUp() override {
        RobustProcess::SetUp();
        rlimit core{};
        ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
        core.rlim_cur = 0;
        ASSERT_EQ(::setrlimit(RLIMIT_CORE, &core), 0);
    }
};

TEST_P(RobustInstallerFault, TheStubReturnsAndRemovesTheUnpackedInstaller) {
    const InstallerFault& fault = GetParam();
    fs::path package = makePackage(startDir / "PKG.EXE", {installerPackage("0.9.16")});
    if (fault.fromOutside) {
        useBlocker();
    } else {
        env["STANDIN_SIGNAL"] = std::to_string(fault.signal);
    }

    pid_t stub = start(package);
    if (fault.fromOutside) {
        pid_t installer = awaitInstaller(stub);
        ASSERT_GT(installer, 0);
        ASSERT_EQ(::kill(installer, fault.signal), 0);
    }
    StubRun r = finishWithin(stub);

    // The installer's result: 128 + the signal that ended it.
    EXPECT_EQ(r.status, 128 + fault.signal);
    EXPECT_EQ(r.errors, pleaseWaitLine());
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
    // Killed from outside, the blocker never became the stand-in; raised inside, the stand-in
    // wrote its record first.
    EXPECT_EQ(records().size(), fault.fromOutside ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Faults, RobustInstallerFault,
                         ::testing::Values(InstallerFault{"SegfaultsItself", SIGSEGV, false},
                                           InstallerFault{"AbortsItself", SIGABRT, false},
                                           InstallerFault{"KilledWhileWaitedFor", SIGKILL, true},
                                           InstallerFault{"SegvSentWhileWaitedFor", SIGSEGV, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the stub is killed while it waits -------------------------------------------------------

// Orphans come to this process, so that the killed stub's installer can be seen to end.
class SubreaperScope {
  public:
    SubreaperScope() { ok = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
    ~SubreaperScope() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    bool ok = false;
};

// Reaps the orphaned installer; false when it is still running at the deadline (then it is
// killed). status receives its wait status.
bool orphanEnds(pid_t pid, int& status) {
    auto deadline = std::chrono::steady_clock::now() + seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            return true;
        }
        if (r < 0 && !robusttest::isRunning(pid)) {
            status = -1; // ended and reaped elsewhere
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
}

// A killed stub cannot clean up; what it leaves is recognisably stale, and the next run of the
// same user removes it.
TEST_F(RobustProcess, AStubKilledWhileWaitingTakesItsInstallerAlongAndTheNextRunClearsUp) {
    SubreaperScope subreaper;
    ASSERT_TRUE(subreaper.ok);
    fs::path package = makePackage(startDir / "PKG.EXE", {installerPackage("0.9.16")});
    useBlocker();

    pid_t first = start(package, "first");
    pid_t installer = awaitInstaller(first);
    ASSERT_GT(installer, 0);
    auto killedWork = workDirectories(tempDir);
    ASSERT_EQ(killedWork.size(), 1u);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    EXPECT_EQ(finishWithin(first, "first").status, -1);
    int status = 0;
    EXPECT_TRUE(orphanEnds(installer, status)) << "the killed stub's installer is still running";
    EXPECT_TRUE(status == -1 || WIFSIGNALED(status)) << "wait status " << status;
    EXPECT_EQ(names(killedWork[0]), stubtest::INSTALLER_FILE_NAMES); // left as it was

    // The next stub creates the termination queue afresh and runs its installer normally.
    env["OS2_LX_LOADER"] = STANDIN_EXE;
    StubRun second = finishWithin(start(package, "second"), "second");
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.errors, pleaseWaitLine());
    auto rec = records();
    ASSERT_EQ(rec.size(), 1u) << second.errors;
    EXPECT_EQ(rec[0].args, (std::vector<std::string>{"-I", "-S", package.string()}));
    EXPECT_TRUE(inWorkDirectory(rec[0].program, tempDir)) << rec[0].program;
    EXPECT_NE(fs::path(rec[0].program).parent_path().filename(), killedWork[0].filename());
    // Both directories are gone: the killed stub's with the next run's start.
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
}

// The private directory of a stub that is alive, waiting for its installer, is never touched by
// another run of the same user in the same temporary directory.
TEST_F(RobustProcess, ALiveStubsDirectoryIsLeftAloneByTheNextRun) {
    fs::path package = makePackage(startDir / "PKG.EXE", {installerPackage("0.9.16")});
    useBlocker();
    pid_t first = start(package, "first");
    ASSERT_GT(awaitInstaller(first), 0);
    auto liveWork = workDirectories(tempDir);
    ASSERT_EQ(liveWork.size(), 1u);

    // A run that finds no installer goes through the start-up clean-up and the search.
    StubRun second = finishWithin(start(searchingPackage(), "second"), "second");
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.errors, pleaseWaitLine() + noInstallerBox());
    EXPECT_EQ(workDirectories(tempDir), liveWork);
    EXPECT_EQ(names(liveWork[0]), stubtest::INSTALLER_FILE_NAMES);

    release();
    StubRun firstRun = finishWithin(first, "first");
    EXPECT_EQ(firstRun.status, 0);
    EXPECT_EQ(records().size(), 1u);
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
}

// --- the stub is stopped by a signal ----------------------------------------------------------

struct StopSignal {
    const char* name;
    int signal;
};
void PrintTo(const StopSignal& s, std::ostream* os) {
    *os << s.name;
}

class RobustStopSignal : public RobustProcess, public ::testing::WithParamInterface<StopSignal> {};

// Ctrl-C, a closed terminal, `timeout`: the signal is passed on to the installer, the stub waits
// for its end, removes its directory and exits with 128 + the signal's number.
TEST_P(RobustStopSignal, WhileTheInstallerRunsBothEndAndNothingIsLeft) {
    const int signal = GetParam().signal;
    fs::path package = makePackage(startDir / "PKG.EXE", {installerPackage("0.9.16")});
    useBlocker();
    pid_t stub = start(package);
    pid_t installer = awaitInstaller(stub);
    ASSERT_GT(installer, 0);
    ASSERT_EQ(::kill(stub, signal), 0);
    StubRun r = finishWithin(stub);

    EXPECT_EQ(r.status, 128 + signal);
    EXPECT_EQ(r.errors, pleaseWaitLine()); // no box: nobody waits for one
    EXPECT_FALSE(robusttest::isRunning(installer));
    EXPECT_EQ(records().size(), 0u); // the blocker ended by the signal, never released
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
}

INSTANTIATE_TEST_SUITE_P(Signals, RobustStopSignal,
                         ::testing::Values(StopSignal{"Term", SIGTERM}, StopSignal{"Int", SIGINT},
                                           StopSignal{"Hup", SIGHUP}, StopSignal{"Quit", SIGQUIT},
                                           StopSignal{"Usr1", SIGUSR1},
                                           StopSignal{"Alrm", SIGALRM}),
                         [](const auto& info) { return std::string(info.param.name); });

// An installer that ignores the signal passed on to it and ends by itself tells the outcome:
// its own result code, not 128 + the signal's number.
TEST_F(RobustProcess, AnInstallerThatOutlivesTheSignalGivesItsOwnResult) {
    fs::path package = makePackage(startDir / "PKG.EXE", {installerPackage("0.9.16")});
    useBlocker();
    env["BLOCKER_IGNORE"] = std::to_string(SIGTERM);
    env["STANDIN_EXIT"] = "7";
    pid_t stub = start(package);
    pid_t installer = awaitInstaller(stub);
    ASSERT_GT(installer, 0);
    ASSERT_EQ(::kill(stub, SIGTERM), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(robusttest::isRunning(installer));
    release();
    StubRun r = finishWithin(stub);

    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(records().size(), 1u);
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
}

// A standard error whose reader has gone does not end the stub: its installer still runs.
TEST_F(RobustProcess, AClosedPipeOnStandardErrorDoesNotEndTheStub) {
    fs::path package = makePackage(startDir / "PKG.EXE", {installerPackage("0.9.16")});
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    testsupport::ChildSpec launch;
    launch.argv = {package.string()};
    for (const auto& [name, value] : env)
        launch.env.push_back(name + "=" + value);
    launch.replaceEnv = true;
    launch.cwd = startDir;
    launch.err = "/proc/self/fd/" + std::to_string(fds[1]);
    pid_t stub = testsupport::spawnChild(launch);
    ::close(fds[1]);
    testsupport::ChildEnd end = testsupport::reapChild(stub, RUN_LIMIT);

    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.exitStatus(), 0);
    EXPECT_EQ(records().size(), 1u);
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
}

// A display that accepts the connection and never answers (a stopped server; here a listener
// that takes nothing): the stub gives it a few seconds, then shows its texts on the terminal
// and runs as without a display.
TEST_F(RobustProcess, ASilentDisplayFallsBackToTheTerminal) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    if (port < 6000) {
        ::close(listener);
        GTEST_SKIP() << "no port above 6000 to name as a display";
    }
    fs::path package = makePackage(startDir / "PKG.EXE", {installerPackage("0.9.16")});
    env.erase("OS2STUB_NO_X11");
    env["DISPLAY"] = "127.0.0.1:" + std::to_string(port - 6000);

    const auto began = std::chrono::steady_clock::now();
    StubRun r = run(package);
    ::close(listener);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, pleaseWaitLine());
    EXPECT_EQ(records().size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
}

// A stub whose own path is longer than a path may be: it says so, and starts nothing (the
// installer would be given no archive).
TEST_F(RobustProcess, AStubPathTooLongIsRefusedWithAMessage) {
    fs::path dir = sandbox / "deep";
    while (dir.string().size() < 280) {
        dir /= std::string(40, 'd');
    }
    fs::path package = makePackage(dir / "PKG.EXE", {installerPackage("0.9.16")});
    StubRun r = run(package);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "Tamsel: Error\nThe path of this program is too long: it may have at most "
                        "259 characters. Please move it to a directory with a shorter path.\n");
    EXPECT_FALSE(fs::exists(sandbox / "record.txt"));
    EXPECT_TRUE(fs::is_empty(tempDir));
}

// Package 30000 with many small files, so that its unpacking takes a while.
arcbuild::PackageSpec slowInstallerPackage() {
    arcbuild::PackageSpec p = installerPackage("0.9.16");
    for (int dir = 0; dir < 100; ++dir) {
        for (int file = 0; file < 100; ++file) {
            arcbuild::FileSpec f;
            f.name = "data" + std::to_string(dir) + "\\f" + std::to_string(file);
            f.data = {'x'};
            f.method = arcbuild::METHOD_STORED;
            p.files.push_back(f);
        }
    }
    return p;
}

TEST_F(RobustProcess, AnInterruptWhileUnpackingStopsTheStubAndLeavesNothing) {
    fs::path package = makePackage(startDir / "PKG.EXE", {slowInstallerPackage()});
    pid_t stub = start(package);
    // Once the private directory has its first files, the unpacking is under way.
    auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
    bool unpacking = false;
    while (!unpacking && !robusttest::hasEnded(stub) &&
           std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        for (const fs::path& work : workDirectories(tempDir)) {
            unpacking = unpacking || !fs::is_empty(work, ec);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(unpacking) << "the stub never unpacked";
    ASSERT_EQ(::kill(stub, SIGINT), 0);
    StubRun r = finishWithin(stub);

    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_EQ(r.errors, pleaseWaitLine());
    EXPECT_FALSE(fs::exists(sandbox / "record.txt")); // no installer was started
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
}

// --- many candidates that fail ---------------------------------------------------------------

arcbuild::Bytes garbage(std::size_t size, unsigned seed, bool withMagic) {
    arcbuild::Bytes b = testsupport::noise(size, seed);
    if (withMagic) {
        // Starts like an archive, so that the reader gets past its first look.
        for (std::size_t i = 0; i < 4 && i < b.size(); ++i) {
            b[i] = TSARC_MAGIC[i];
        }
    }
    return b;
}

// Sixty files of garbage, an installer archive cut short at several points, one with a wrong
// magic, one whose compressed data is damaged and one with a too old installer: every kind of
// failure the search passes over, from a failed open to a failed unpack and a failed version.

void writeFailingCandidates(const testsupport::Sandbox& sandbox) {
    for (unsigned i = 0; i < 60; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "start/bad-%02u.tsa", i);
        sandbox.write(name, garbage(1 + (i * 211) % 4000, i, i % 3 == 0));
    }
    arcbuild::ArchiveSpec recipe;
    recipe.script = "install script";
    recipe.packages = {installerPackage("0.9.16")};
    arcbuild::Bytes full;
    arcbuild::Layout layout;
    std::string error;
    ASSERT_TRUE(arcbuild::build(recipe, {}, full, &layout, &error)) << error;
    const std::vector<arcbuild::FileLayout>& files = layout.packages[0].files;
    ASSERT_EQ(files.size(), 4u);
    // In the leading header, after it, in the installer's file header and in its data. A cut
    // behind the installer would still give a whole installer: a file that fails later is
    // passed over without a word.
    const std::uint32_t cuts[] = {16, TSARC_HEADER_SIZE, files[0].header + 10,
                                  files[0].data + files[0].compSize / 2};
    for (std::uint32_t cut : cuts) {
        arcbuild::Bytes b(full.begin(), full.begin() + cut);
        ASSERT_TRUE(arcbuild::writeFile(
            (sandbox / ("start/cut-" + std::to_string(cut) + ".tsa")).string(), b));
    }
    arcbuild::Bytes magic = full;
    arcbuild::put32(magic, layout.archiveOffset, 0x12345678);
    arcbuild::put32(magic, layout.trailingHeader, 0x12345678);
    ASSERT_TRUE(arcbuild::writeFile((sandbox / "start/magic.tsa").string(), magic));
    arcbuild::Bytes damaged = full;
    for (std::uint32_t i = files[0].compSize / 3; i < files[0].compSize / 3 + 8; ++i) {
        damaged[files[0].data + i] ^= 0x5A;
    }
    ASSERT_TRUE(arcbuild::writeFile((sandbox / "start/damaged.tsa").string(), damaged));
    ASSERT_TRUE(writeArchive(sandbox / "start/old.tsa", {installerPackage("0.9.13")}));
}

TEST_F(RobustProcess, FailingCandidatesLeaveNoDescriptorOpen) {
    fs::path package = searchingPackage();
    writeGoodDistribution();
    useBlocker();

    // Counted while the stub blocks on its installer, once with the good candidate alone and
    // once behind all the failing ones.
    auto countWhileWaiting = [&](const std::string& tag) {
        rearm();
        pid_t stub = start(package, tag);
        pid_t installer = awaitInstaller(stub);
        int count = installer > 0 ? robusttest::openDescriptors(stub) : -1;
        release();
        StubRun r = finishWithin(stub, tag);
        EXPECT_EQ(r.status, 0) << tag;
        EXPECT_EQ(r.errors, pleaseWaitLine()) << tag;
        return count;
    };
    int alone = countWhileWaiting("alone");
    ASSERT_NO_FATAL_FAILURE(writeFailingCandidates(sandbox));
    fs::remove_all(tempDir);
    fs::create_directory(tempDir);
    int behind = countWhileWaiting("behind");

    EXPECT_GT(alone, 0);
    EXPECT_EQ(behind, alone);
    // Each run started the installer of the good candidate, none of a failing one.
    auto rec = records();
    ASSERT_EQ(rec.size(), 2u);
    for (const auto& r : rec) {
        EXPECT_TRUE(contains(r.beside, "from-exe.txt")) << ::testing::PrintToString(r.beside);
    }
}

// --- candidate names that are no readable ordinary file --------------------------------------

enum class Odd { Directory, DanglingLink, Fifo, Empty, Unreadable };

struct OddCase {
    const char* name;
    Odd kind;
    bool goodBehind;
};
void PrintTo(const OddCase& c, std::ostream* os) {
    *os << c.name << (c.goodBehind ? " with a good candidate behind" : " alone");
}

class RobustOddCandidate : public RobustProcess, public ::testing::WithParamInterface<OddCase> {
  protected:
    // "a.tsa" comes before any other candidate of the search.
    void writeOdd(Odd kind) {
        fs::path odd = startDir / "a.tsa";
        switch (kind) {
        case Odd::Directory:
            fs::create_directories(odd);
            ASSERT_TRUE(writeArchive(odd / "inside.tsa", {installerPackage("0.9.16")}));
            break;
        case Odd::DanglingLink:
            fs::create_symlink(sandbox / "vanished.tsa", odd);
            break;
        case Odd::Fifo:
            ASSERT_EQ(::mkfifo(odd.c_str(), 0644), 0);
            break;
        case Odd::Empty:
            sandbox.write("start/a.tsa", "");
            break;
        case Odd::Unreadable:
            // Would be used, could the stub read it.
            ASSERT_TRUE(writeArchive(odd, {installerPackage("0.9.16", "from-unreadable.txt")}));
            fs::permissions(odd, fs::perms::none);
            break;
        }
    }

    // As root, permissions do not stop a read: the sandbox goes to an unprivileged user, who
    // then runs the stub.
    bool handOver() {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(sandbox.path(), ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (::lchown(it->path().c_str(), NOBODY, NOBODY) != 0) {
                return false;
            }
        }
        return ::chown(sandbox.path().c_str(), NOBODY, NOBODY) == 0 &&
               ::chmod((startDir / "PKG.EXE").c_str(), 0755) == 0 &&
               testsupport::userCanRun(
                   NOBODY, STANDIN_EXE,
                   {sandbox.path().string(), startDir.string(), tempDir.string()});
    }
};

TEST_P(RobustOddCandidate, IsPassedOver) {
    const OddCase& c = GetParam();
    fs::path package = searchingPackage();
    ASSERT_NO_FATAL_FAILURE(writeOdd(c.kind));
    if (c.goodBehind) {
        writeGoodDistribution();
    }
    std::optional<uid_t> user;
    if (c.kind == Odd::Unreadable && ::geteuid() == 0) {
        if (!handOver()) {
            GTEST_SKIP() << "the sandbox cannot be handed to an unprivileged user";
        }
        user = NOBODY;
    }

    pid_t stub =
        robusttest::spawn({package.string()}, env, startDir, sandbox / "stub.stderr", user);
    StubRun r = finishWithin(stub);

    EXPECT_EQ(r.status, c.goodBehind ? 0 : 1);
    if (c.goodBehind) {
        EXPECT_EQ(r.errors, pleaseWaitLine());
        auto rec = records();
        ASSERT_EQ(rec.size(), 1u) << r.errors;
        EXPECT_TRUE(contains(rec[0].beside, "from-exe.txt"))
            << ::testing::PrintToString(rec[0].beside);
        EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
    } else {
        EXPECT_EQ(r.errors, pleaseWaitLine() + noInstallerBox());
        EXPECT_FALSE(fs::exists(sandbox / "record.txt"));
        EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
    }
}

std::vector<OddCase> oddCases() {
    const std::pair<const char*, Odd> kinds[] = {{"Directory", Odd::Directory},
                                                 {"DanglingLink", Odd::DanglingLink},
                                                 {"Fifo", Odd::Fifo},
                                                 {"Empty", Odd::Empty},
                                                 {"Unreadable", Odd::Unreadable}};
    std::vector<OddCase> cases;
    for (const auto& [name, kind] : kinds) {
        cases.push_back({name, kind, true});
        cases.push_back({name, kind, false});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, RobustOddCandidate, ::testing::ValuesIn(oddCases()),
                         [](const auto& info) {
                             return std::string(info.param.name) +
                                    (info.param.goodBehind ? "WithGoodBehind" : "Alone");
                         });

} // namespace
