/*
 * Tests the termination queues: which names are valid, who may open a queue, what reads return and
 * when a name becomes free. Sessions started through the fixture put one element each on the queue
 * when they end, and readEnd takes them off. A name belongs to one process at a time, so one test
 * forks a second process to hold it and passes messages over two pipes to keep both in step.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/platform/process/process_fixture.h"

namespace fs = std::filesystem;
using processtest::ProcessTest;
using processtest::TERM_QUEUE;

namespace {

class PlatformProcessQueue : public ProcessTest {};

// The queue name to create and the code that DosCreateQueue must return for it.
struct NameCase {
    const char* name;
    const char* queue;
    APIRET rc;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class PlatformProcessQueueName : public ProcessTest,
                                 public ::testing::WithParamInterface<NameCase> {};

TEST_P(PlatformProcessQueueName, CreateChecksTheName) {
    HQUEUE hq = 0;
    EXPECT_EQ(DosCreateQueue(&hq, QUE_FIFO, GetParam().queue), GetParam().rc);
    // Only a queue that was really created is closed, which also frees its name for the next case.
    if (GetParam().rc == NO_ERROR) {
        EXPECT_EQ(DosCloseQueue(hq), NO_ERROR);
    }
}

const NameCase nameCases[] = {
    {"Usual", "\\queues\\tamsel_stub.que", NO_ERROR},
    {"UpperCase", "\\QUEUES\\X", NO_ERROR},
    {"ForwardSlashes", "/queues/sub/x.que", NO_ERROR},
    {"DotDot", "\\queues\\..", NO_ERROR},
    {"Empty", "", ERROR_QUE_INVALID_NAME},
    {"PrefixOnly", "\\queues\\", ERROR_QUE_INVALID_NAME},
    {"NoLeadingSeparator", "queues\\x", ERROR_QUE_INVALID_NAME},
    {"WrongPrefix", "\\queue\\x", ERROR_QUE_INVALID_NAME},
    {"Wildcard", "\\queues\\a*b", ERROR_QUE_INVALID_NAME},
    {"Drive", "C:\\queues\\x", ERROR_QUE_INVALID_NAME},
};

INSTANTIATE_TEST_SUITE_P(Names, PlatformProcessQueueName, ::testing::ValuesIn(nameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformProcessQueue, OwnerOpensItsQueueAndCloseReleasesIt) {
    HQUEUE hq = processtest::createTermQueue();
    PID owner = 0;
    HQUEUE opened = 0;
    // The same process may open its own queue under another spelling and gets back the handle it
    // already has, together with its own process id.
    ASSERT_EQ(DosOpenQueue(&owner, &opened, "\\QUEUES\\TAMSEL_STUB.QUE"), NO_ERROR);
    EXPECT_EQ(owner, static_cast<PID>(getpid()));
    EXPECT_EQ(opened, hq);

    HQUEUE again = 0;
    // Case and separators do not make a different name, so this is the queue created above.
    EXPECT_EQ(DosCreateQueue(&again, QUE_FIFO, "/Queues/Tamsel_Stub.que"), ERROR_QUE_DUPLICATE);
    EXPECT_EQ(DosCloseQueue(hq), NO_ERROR);
    EXPECT_EQ(DosCloseQueue(hq), ERROR_QUE_INVALID_HANDLE);
    EXPECT_EQ(DosOpenQueue(&owner, &opened, TERM_QUEUE), ERROR_QUE_NAME_NOT_EXIST);
    EXPECT_EQ(processtest::readEnd(hq).rc, ERROR_QUE_INVALID_HANDLE);

    HQUEUE fresh = processtest::createTermQueue();
    // If handle values were reused, a stale handle could close or read a queue that was created
    // later.
    EXPECT_NE(fresh, hq) << "a closed handle must not come back";
    EXPECT_EQ(DosCloseQueue(fresh), NO_ERROR);
}

TEST_F(PlatformProcessQueue, BadArgumentsAreRefused) {
    HQUEUE hq = processtest::createTermQueue();
    PID pid = 0;
    REQUESTDATA req{};
    ULONG len = 0;
    PVOID data = nullptr;
    BYTE prio = 0;
    HQUEUE other = 0;
    EXPECT_EQ(DosCreateQueue(nullptr, QUE_FIFO, "\\queues\\a"), ERROR_INVALID_PARAMETER);
    // Neither 8 nor 3 is an accepted set of flags, and the name is valid, so the flags alone cause
    // the error.
    EXPECT_EQ(DosCreateQueue(&other, 8, "\\queues\\a"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosCreateQueue(&other, 3, "\\queues\\a"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosOpenQueue(&pid, &other, "queues"), ERROR_QUE_INVALID_NAME);
    EXPECT_EQ(DosOpenQueue(nullptr, &other, TERM_QUEUE), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosReadQueue(hq, nullptr, &len, &data, 0, DCWW_NOWAIT, &prio, 0),
              ERROR_INVALID_PARAMETER);
    // The wait argument takes only the two DCWW values.
    EXPECT_EQ(DosReadQueue(hq, &req, &len, &data, 0, 2, &prio, 0), ERROR_INVALID_PARAMETER);
    // A nonzero element code asks for one particular element, and the queue holds none.
    EXPECT_EQ(DosReadQueue(hq, &req, &len, &data, 1, DCWW_NOWAIT, &prio, 0),
              ERROR_QUE_ELEMENT_NOT_EXIST);
    EXPECT_EQ(DosReadQueue(hq + 1000, &req, &len, &data, 0, DCWW_NOWAIT, &prio, 0),
              ERROR_QUE_INVALID_HANDLE);
    EXPECT_EQ(DosCloseQueue(0), ERROR_QUE_INVALID_HANDLE);
    DosCloseQueue(hq);
}

TEST_F(PlatformProcessQueue, EndsOfSeveralSessionsArriveOneEach) {
    HQUEUE hq = processtest::createTermQueue();
    testsupport::ScopedEnv code("STANDIN_EXIT", "5");
    processtest::Started a = processtest::startSession(os2Program(), "", TERM_QUEUE);
    processtest::Started b = processtest::startSession(os2Program(), "", TERM_QUEUE);
    ASSERT_EQ(a.rc, NO_ERROR);
    ASSERT_EQ(b.rc, NO_ERROR);
    processtest::Ended first = processtest::readEnd(hq);
    processtest::Ended second = processtest::readEnd(hq);
    ASSERT_EQ(first.rc, NO_ERROR);
    ASSERT_EQ(second.rc, NO_ERROR);
    // The two sessions may end in either order, so their ids are compared as a set. Two equal ids
    // would shrink the set and fail the check.
    std::set<ULONG> sessions{first.request.ulData, second.request.ulData};
    EXPECT_EQ(sessions, (std::set<ULONG>{a.session, b.session}));
    EXPECT_EQ(first.result, 5u);
    EXPECT_EQ(second.result, 5u);
    // readEnd waits by default, yet with both ends already read the call returns ERROR_QUE_EMPTY
    // instead of blocking.
    EXPECT_EQ(processtest::readEnd(hq).rc, ERROR_QUE_EMPTY);
    DosCloseQueue(hq);
}

// Another process holds the name; it is free again once that process is gone, however it ends
// (it never closes the queue).
class PlatformProcessQueueHolder : public ProcessTest, public ::testing::WithParamInterface<int> {};

TEST_P(PlatformProcessQueueHolder, NameIsBusyWhileTheHolderLives) {
    // Over ready the holder reports its return code; over release the test tells it to leave.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // dies with the test
        // The holder must drop its own copy of the write end, or its read below could never see
        // the pipe close if the test went away.
        close(release[1]);
        HQUEUE hq = 0;
        APIRET rc = DosCreateQueue(&hq, QUE_FIFO | QUE_CONVERT_ADDRESS, TERM_QUEUE);
        (void)!write(ready[1], &rc, sizeof rc);
        char c;
        (void)!read(release[0], &c, 1);
        // Leaves without running the exit handlers and test clean-up copied from the parent, and
        // without closing the queue.
        _exit(0);
    }
    // With this end closed here, a holder that dies early makes the read below return 0 instead of
    // blocking.
    close(ready[1]);
    close(release[0]);
    APIRET held = 0xFFFF;
    // Once the code has arrived, the holder has the name, so the checks that follow do not race
    // with its creation.
    ASSERT_EQ(read(ready[0], &held, sizeof held), static_cast<ssize_t>(sizeof held));
    ASSERT_EQ(held, NO_ERROR);

    HQUEUE hq = 0;
    EXPECT_EQ(DosCreateQueue(&hq, QUE_FIFO, "\\QUEUES\\TAMSEL_STUB.QUE"), ERROR_QUE_DUPLICATE);
    PID owner = 0;
    // A queue of another process cannot be opened and is reported as if it did not exist, although
    // creating one of that name is refused.
    EXPECT_EQ(DosOpenQueue(&owner, &hq, TERM_QUEUE), ERROR_QUE_NAME_NOT_EXIST);

    // 0 lets the holder leave by itself; any other parameter is the signal that ends it.
    if (GetParam() == 0) {
        ASSERT_EQ(write(release[1], "x", 1), 1);
    } else {
        kill(holder, GetParam());
    }
    // The holder must be gone before the name is tried again, since it may keep the name until it
    // has fully ended.
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(release[1]);
    ASSERT_EQ(DosCreateQueue(&hq, QUE_FIFO, TERM_QUEUE), NO_ERROR);
    EXPECT_EQ(DosCloseQueue(hq), NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Ends, PlatformProcessQueueHolder, ::testing::Values(0, SIGKILL),
                         [](const auto& info) {
                             return std::string(info.param == 0 ? "Exit" : "Killed");
                         });

} // namespace
