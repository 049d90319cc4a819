#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/testing.h"
#include "tests/platform/process/process_fixture.h"

namespace fs = std::filesystem;
using processtest::ProcessTest;
using processtest::TERM_QUEUE;

namespace {

class PlatformProcessSession : public ProcessTest {};

TEST_F(PlatformProcessSession, RunsAScriptDirectlyAndReportsItsEnd) {
    std::string out = (sandbox / "out.txt").string();
    std::string prog = script("bin/run.sh", "{ printf '[%s]\\n' \"$@\"; pwd; } > '" + out + "'\n");
    HQUEUE hq = processtest::createTermQueue();
    fs::path home = fs::current_path();
    fs::create_directories(sandbox / "work");
    // The session is to inherit the current directory. That directory belongs to the whole
    // process, so the old one is kept in home and put back once the end has been read.
    fs::current_path(sandbox / "work");

    processtest::Started s = processtest::startSession(prog, "one \"two three\"", TERM_QUEUE);
    ASSERT_EQ(s.rc, NO_ERROR);
    processtest::Ended e = processtest::readEnd(hq);
    fs::current_path(home);

    ASSERT_EQ(e.rc, NO_ERROR);
    EXPECT_EQ(e.request.ulData, s.session);
    EXPECT_EQ(e.request.pid, s.pid);
    EXPECT_EQ(e.length, sizeof(ULONG));
    EXPECT_EQ(e.result, 0u);
    // The quotes join two words into one argument and are dropped themselves: one "two three"
    // arrives as [one] and [two three], followed by the directory that was current at the start.
    EXPECT_EQ(sandbox.read("out.txt"), "[one]\n[two three]\n" + (sandbox / "work").string() + "\n");
    EXPECT_EQ(DosCloseQueue(hq), NO_ERROR);
}

TEST_F(PlatformProcessSession, RunsAnOs2ProgramThroughTheLoader) {
    std::string prog = os2Program("inst/TAMSEL.EXE");
    sandbox.write("inst/tsartl.dll", "x");
    sandbox.write("inst/tamsel.hlp", "x");
    HQUEUE hq = processtest::createTermQueue();
    // Named as the stub names it: an OS/2 path on a drive, in another case than on disk.
    testsupport::ScopedEnv drive("OS2_DRIVE_X", sandbox.path().c_str());

    // X: stands for the sandbox through OS2_DRIVE_X, so the name has to resolve to inst/TAMSEL.EXE
    // below it although both the directory and the file differ in case.
    processtest::Started s = processtest::startSession("X:\\INST\\tamsel.exe",
                                                       "-I -S \"/my files/pkg.exe\"", TERM_QUEUE);
    ASSERT_EQ(s.rc, NO_ERROR);
    ASSERT_EQ(processtest::readEnd(hq).rc, NO_ERROR);
    DosCloseQueue(hq);

    std::vector<testsupport::StandinRecord> recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].program, prog);
    EXPECT_EQ(recs[0].args, (std::vector<std::string>{"-I", "-S", "/my files/pkg.exe"}));
    EXPECT_EQ(recs[0].cwd, fs::current_path().string());
    EXPECT_EQ(recs[0].beside, (std::vector<std::string>{"TAMSEL.EXE", "tamsel.hlp", "tsartl.dll"}));
}

TEST_F(PlatformProcessSession, SessionIdsIncreaseAndSessionsWithoutQueueStart) {
    std::string fifo = (sandbox / "gate").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string gated = script("gate.sh", "read line < '" + fifo + "'\n");
    HQUEUE hq = processtest::createTermQueue();
    // A null queue name starts a session that nobody watches. It hangs at the FIFO while b starts,
    // so its pid is still in use and cannot be given to b.
    processtest::Started a = processtest::startSession(gated, "", nullptr);
    processtest::Started b = processtest::startSession(os2Program(), "", TERM_QUEUE);
    ASSERT_EQ(a.rc, NO_ERROR);
    ASSERT_EQ(b.rc, NO_ERROR);
    EXPECT_GT(a.session, 0u);
    EXPECT_GT(b.session, a.session);
    EXPECT_NE(a.pid, b.pid);
    {
        std::ofstream gate(fifo); // opens only once the queue-less session runs
        gate << "go\n";
    }
    processtest::Ended e = processtest::readEnd(hq);
    EXPECT_EQ(e.request.ulData, b.session) << "only the watched session reports to the queue";
    // The unwatched session may still be running here, yet the read must not wait for it: with no
    // watched session left it reports an empty queue.
    EXPECT_EQ(processtest::readEnd(hq).rc, ERROR_QUE_EMPTY);
    DosCloseQueue(hq);
}

TEST_F(PlatformProcessSession, ReadReturnsOnlyAfterTheSessionEnded) {
    testsupport::ScopedEnv sleep("STANDIN_SLEEP_MS", "300");
    std::string prog = os2Program();
    HQUEUE hq = processtest::createTermQueue();
    ASSERT_EQ(processtest::startSession(prog, "", TERM_QUEUE).rc, NO_ERROR);

    ASSERT_EQ(processtest::readEnd(hq).rc, NO_ERROR);
    // The stand-in writes its record as the last thing before it exits.
    EXPECT_EQ(records().size(), 1u);
    EXPECT_EQ(processtest::readEnd(hq, DCWW_NOWAIT).rc, ERROR_QUE_EMPTY);
    DosCloseQueue(hq);
}

TEST_F(PlatformProcessSession, NoWaitSeesNothingWhileTheSessionRuns) {
    std::string fifo = (sandbox / "gate").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The script cannot pass its read before the gate is written, so the first look at the queue
    // is sure to meet a running session.
    std::string prog = script("gate.sh", "read line < '" + fifo + "'\nexit 7\n");
    HQUEUE hq = processtest::createTermQueue();
    ASSERT_EQ(processtest::startSession(prog, "", TERM_QUEUE).rc, NO_ERROR);

    EXPECT_EQ(processtest::readEnd(hq, DCWW_NOWAIT).rc, ERROR_QUE_EMPTY);
    {
        std::ofstream gate(fifo); // blocks until the script opens its end
        gate << "go\n";
    }
    processtest::Ended e = processtest::readEnd(hq);
    EXPECT_EQ(e.rc, NO_ERROR);
    EXPECT_EQ(e.result, 7u);
    DosCloseQueue(hq);
}

struct ResultCase {
    const char* name;
    const char* exitCode;
    const char* signal;
    ULONG result;
};

void PrintTo(const ResultCase& c, std::ostream* os) {
    *os << c.name;
}

class PlatformProcessResult : public ProcessTest,
                              public ::testing::WithParamInterface<ResultCase> {};

TEST_P(PlatformProcessResult, ElementCarriesTheResultCode) {
    testsupport::ScopedEnv code("STANDIN_EXIT", GetParam().exitCode);
    testsupport::ScopedEnv sig("STANDIN_SIGNAL", GetParam().signal);
    HQUEUE hq = processtest::createTermQueue();
    ASSERT_EQ(processtest::startSession(os2Program(), "", TERM_QUEUE).rc, NO_ERROR);
    processtest::Ended e = processtest::readEnd(hq);
    ASSERT_EQ(e.rc, NO_ERROR);
    EXPECT_EQ(e.result, GetParam().result);
    DosCloseQueue(hq);
}

// An exit code passes through unchanged up to 255, the largest that a process can report. A death
// by signal becomes 128 plus its number, so Killed gives 128 + 9 = 137; Terminated sets an exit
// code of 4 as well, and the signal wins with 128 + 15 = 143.
const ResultCase resultCases[] = {
    {"Zero", nullptr, nullptr, 0},
    {"Three", "3", nullptr, 3},
    {"Max", "255", nullptr, 255},
    {"Killed", nullptr, "9", 128 + SIGKILL},
    {"Terminated", "4", "15", 128 + SIGTERM},
};
INSTANTIATE_TEST_SUITE_P(Codes, PlatformProcessResult, ::testing::ValuesIn(resultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformProcessSession, ChildSeesTheExtendedLibpathAndTheHostLibraryPathUntouched) {
    testsupport::ScopedEnv ld("LD_LIBRARY_PATH", "/nonexistent/os2stub-libs");
    HQUEUE hq = processtest::createTermQueue();
    std::string prog = os2Program();
    ASSERT_EQ(processtest::startSession(prog, "", TERM_QUEUE).rc, NO_ERROR);
    ASSERT_EQ(processtest::readEnd(hq).rc, NO_ERROR);
    // The first run is the baseline: the test process may itself have been started with these
    // variables set, and the second run must keep whatever they held.
    std::vector<testsupport::StandinRecord> before = records();
    ASSERT_EQ(before.size(), 1u);

    // Each BEGIN call adds in front of the earlier ones, the END call adds behind. If the first
    // run saw C:\OLD as its begin path, the second must see C:\SECOND;C:\FIRST;C:\OLD.
    EXPECT_EQ(DosSetExtLIBPATH("C:\\FIRST", BEGIN_LIBPATH), NO_ERROR);
    EXPECT_EQ(DosSetExtLIBPATH("C:\\SECOND", BEGIN_LIBPATH), NO_ERROR);
    EXPECT_EQ(DosSetExtLIBPATH("C:\\LAST", END_LIBPATH), NO_ERROR);
    ASSERT_EQ(processtest::startSession(prog, "", TERM_QUEUE).rc, NO_ERROR);
    ASSERT_EQ(processtest::readEnd(hq).rc, NO_ERROR);
    DosCloseQueue(hq);

    std::vector<testsupport::StandinRecord> recs = records();
    ASSERT_EQ(recs.size(), 2u);
    auto older = [](const std::optional<std::string>& v) { return v ? ";" + *v : ""; };
    EXPECT_EQ(recs[1].beginLibpath, "C:\\SECOND;C:\\FIRST" + older(before[0].beginLibpath));
    std::string end = before[0].endLibpath ? *before[0].endLibpath + ";C:\\LAST" : "C:\\LAST";
    EXPECT_EQ(recs[1].endLibpath, end);
    EXPECT_EQ(recs[1].ldLibraryPath, "/nonexistent/os2stub-libs");
    // The process's own environment stays as it was.
    const char* own = std::getenv("BEGINLIBPATH");
    EXPECT_TRUE(own == nullptr || std::string(own).find("C:\\FIRST") == std::string::npos);
}

TEST_F(PlatformProcessSession, ResetStateForgetsTheExtendedLibpathAndClosesTheQueues) {
    HQUEUE hq = processtest::createTermQueue();
    std::string prog = os2Program();
    ASSERT_EQ(DosSetExtLIBPATH("C:\\RESET", BEGIN_LIBPATH), NO_ERROR);
    HostResetState();
    EXPECT_EQ(DosCloseQueue(hq), ERROR_QUE_INVALID_HANDLE);

    HQUEUE fresh = processtest::createTermQueue(); // the name was released
    EXPECT_NE(fresh, hq);
    ASSERT_EQ(processtest::startSession(prog, "", TERM_QUEUE).rc, NO_ERROR);
    ASSERT_EQ(processtest::readEnd(fresh).rc, NO_ERROR);
    EXPECT_EQ(DosCloseQueue(fresh), NO_ERROR);
    std::vector<testsupport::StandinRecord> recs = records();
    ASSERT_EQ(recs.size(), 1u);
    // The variable may be absent or hold what the environment had before. The message reads the
    // optional only on failure, and a failure implies that it has a value.
    EXPECT_TRUE(!recs[0].beginLibpath || recs[0].beginLibpath->find("RESET") == std::string::npos)
        << *recs[0].beginLibpath;
}

TEST_F(PlatformProcessSession, ExtLibpathRefusesBadArguments) {
    EXPECT_EQ(DosSetExtLIBPATH(nullptr, BEGIN_LIBPATH), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosSetExtLIBPATH("", BEGIN_LIBPATH), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosSetExtLIBPATH("C:\\X", 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosSetExtLIBPATH("C:\\X", 3), ERROR_INVALID_PARAMETER);
}

// The parent of a related session dies: the session is killed with it. The test process becomes
// a subreaper so that the orphaned session is reparented to it and can be waited for.
class PlatformProcessParentDeath : public ProcessTest,
                                   public ::testing::WithParamInterface<USHORT> {};

// Three generations take part: the test, a forked parent that only starts the session, and the
// session, whose pid comes back to the test through a pipe.
TEST_P(PlatformProcessParentDeath, RelatedSessionEndsWithItsParent) {
    testsupport::ScopedEnv sleep("STANDIN_SLEEP_MS", "20000");
    std::string prog = os2Program();
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // dies with the test
        STARTDATA sd = processtest::startData(prog.c_str(), "", nullptr);
        sd.Related = GetParam();
        processtest::Started s = processtest::startSession(sd);
        PID pid = s.rc == NO_ERROR ? s.pid : 0;
        (void)!write(fds[1], &pid, sizeof pid);
        // The copy must not return into GoogleTest, which would run on in two processes; it stays
        // here until it is killed.
        for (;;) {
            pause();
        }
    }
    // While the test holds a write end itself, read could not report end of file if the parent
    // died before writing.
    close(fds[1]);
    PID session = 0;
    ASSERT_EQ(read(fds[0], &session, sizeof session), static_cast<ssize_t>(sizeof session));
    close(fds[0]);
    ASSERT_NE(session, 0u);
    kill(parent, SIGKILL);
    // Once the parent is reaped its orphan has a new parent, so the waits below find the session
    // as a child of this process.
    waitpid(parent, nullptr, 0);

    int status = 0;
    pid_t sessionPid = static_cast<pid_t>(session);
    if (GetParam() == SSF_RELATED_CHILD) {
        ASSERT_EQ(waitpid(sessionPid, &status, 0), sessionPid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    } else {
        // With WNOHANG, 0 means that the child exists and has not ended. It is then killed and
        // reaped so that it does not outlive the test.
        EXPECT_EQ(waitpid(sessionPid, &status, WNOHANG), 0) << "independent session died";
        kill(sessionPid, SIGKILL);
        waitpid(sessionPid, &status, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_TRUE(records().empty());
}

INSTANTIATE_TEST_SUITE_P(Related, PlatformProcessParentDeath,
                         ::testing::Values(SSF_RELATED_CHILD, SSF_RELATED_INDEPENDENT),
                         [](const auto& info) {
                             return std::string(info.param == SSF_RELATED_CHILD ? "Child"
                                                                                : "Independent");
                         });

} // namespace
