// The signals that end a run: recorded by the handler, waking the wait on the termination
// queue, and passed on to the session.
#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/hostops.h"
#include "tests/platform/process/process_fixture.h"

namespace {

using processtest::ProcessTest;
using processtest::TERM_QUEUE;

class PlatformProcessSignals : public ProcessTest {
  protected:
    // The handlers stay for the process's life; the rest of the suite gets the defaults back.
    void TearDown() override {
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                           SIGPROF, SIGPIPE, SIGXFSZ}) {
            std::signal(signal, SIG_DFL);
        }
    }
};

TEST_F(PlatformProcessSignals, ACaughtSignalWakesTheWaitAndIsPassedOnToTheSession) {
    ASSERT_EQ(HostCatchSignals(), NO_ERROR);
    HQUEUE hq = processtest::createTermQueue();
    testsupport::ScopedEnv sleep("STANDIN_SLEEP_MS", "10000"); // far beyond the test's run
    processtest::Started s = processtest::startSession(os2Program(), "", TERM_QUEUE);
    ASSERT_EQ(s.rc, NO_ERROR);

    ASSERT_EQ(std::raise(SIGTERM), 0); // recorded, not fatal
    processtest::Ended woken = processtest::readEnd(hq);
    EXPECT_EQ(woken.rc, ERROR_INTERRUPT);
    EXPECT_EQ(HostCaughtSignal(), static_cast<ULONG>(SIGTERM));

    // Passed on, it ends the session, whose element then comes as usual.
    EXPECT_EQ(HostSignalSession(s.pid, HostCaughtSignal()), NO_ERROR);
    processtest::Ended ended = processtest::readEnd(hq);
    ASSERT_EQ(ended.rc, NO_ERROR);
    EXPECT_EQ(ended.request.ulData, s.session);
    EXPECT_EQ(ended.result, 128u + SIGTERM);
    EXPECT_EQ(DosCloseQueue(hq), NO_ERROR);
}

// A closed pipe and a file size limit fail a write of this process instead of ending it, but
// a session gets the dispositions that this process had before: a program that meets a closed
// pipe ends as it would anywhere else.
TEST_F(PlatformProcessSignals, TheSignalsIgnoredHereAreNotIgnoredInASession) {
    ASSERT_EQ(HostCatchSignals(), NO_ERROR);
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    HQUEUE hq = processtest::createTermQueue();
    const std::string prog =
        script("pipe.sh", "kill -PIPE $$\necho survived >> '" + recordPath() + "'\n");
    processtest::Started s = processtest::startSession(prog, "", TERM_QUEUE);
    ASSERT_EQ(s.rc, NO_ERROR);
    processtest::Ended ended = processtest::readEnd(hq);
    ASSERT_EQ(ended.rc, NO_ERROR);
    EXPECT_EQ(ended.result, 128u + SIGPIPE);
    EXPECT_EQ(DosCloseQueue(hq), NO_ERROR);
}

TEST_F(PlatformProcessSignals, PassingOnRefusesWhatIsNoProcessOrNoSignal) {
    EXPECT_EQ(HostSignalSession(0, SIGTERM), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(HostSignalSession(static_cast<PID>(-1), SIGTERM), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(HostSignalSession(static_cast<PID>(::getpid()), 0), ERROR_INVALID_PARAMETER);
}

} // namespace
