// Shared by the session and queue tests: a sandbox whose queue lock directory, record file and
// loader are the test's own, and the session start record with the fields the backend reads.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/os2.h"
#include "tests/support/sandbox.h"
#include "tests/support/standin_record.h"

namespace processtest {

constexpr char TERM_QUEUE[] = "\\queues\\tamsel_stub.que";

class ProcessTest : public testsupport::SandboxTest {
  public:
    const testsupport::Sandbox& box() const { return sandbox; }
    std::string recordPath() const { return (sandbox / "record.txt").string(); }
    std::vector<testsupport::StandinRecord> records() const {
        bool ok = false;
        std::vector<testsupport::StandinRecord> all =
            testsupport::readStandinRecords(recordPath(), &ok);
        EXPECT_TRUE(ok) << "malformed record file";
        return all;
    }
    // A file that the backend takes for an OS/2 program: it begins with "LX".
    std::string os2Program(const std::string& rel = "inst/TAMSEL.EXE") const {
        static const char image[] = "LX\0\0not really an executable";
        return sandbox.write(rel, std::string(image, sizeof image - 1)).string();
    }
    // An executable "#!" script.
    std::string script(const std::string& rel, const std::string& body) const;

  protected:
    testsupport::ScopedEnv queueDir{"OS2_QUEUE_DIR", (sandbox / "queues").c_str()};
    testsupport::ScopedEnv record{"STANDIN_RECORD", recordPath().c_str()};
    testsupport::ScopedEnv loader{"OS2_LX_LOADER", STANDIN_PATH};
    testsupport::ScopedEnv noSleep{"STANDIN_SLEEP_MS", nullptr};
    testsupport::ScopedEnv noExit{"STANDIN_EXIT", nullptr};
    testsupport::ScopedEnv noSignal{"STANDIN_SIGNAL", nullptr};
};

struct Started {
    APIRET rc = 0xFFFF;
    ULONG session = 0;
    PID pid = 0;
};

// A record of 60 bytes for a related child session of program with inputs and the given
// termination queue (null: none); every other field is zero, which the backend accepts.
STARTDATA startData(const char* program, const char* inputs, const char* termQ);
Started startSession(STARTDATA& sd);
Started startSession(const std::string& program, const char* inputs, const char* termQ);

struct Ended {
    APIRET rc = 0xFFFF;
    REQUESTDATA request{};
    ULONG length = 0;
    ULONG result = 0xFFFF;
};

// Reads one element of the queue (waiting or not) and copies its result code out.
Ended readEnd(HQUEUE hq, BOOL32 wait = DCWW_WAIT);

// Creates the termination queue; the test fails when it cannot.
HQUEUE createTermQueue();

} // namespace processtest
