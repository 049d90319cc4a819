/*
 * Starts sessions and reads their ends for the process tests. startData fills the start record,
 * startSession passes it to the backend, and readEnd takes the matching element from the queue
 * that createTermQueue made.
 */
#include "tests/platform/process/process_fixture.h"

#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace processtest {

std::string ProcessTest::script(const std::string& rel, const std::string& body) const {
    // The first line is added here, so body holds only the commands. Execute permission is needed
    // for a direct start.
    fs::path p = sandbox.write(rel, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
}

// The record only points at the three strings, so they must outlive its use.
STARTDATA startData(const char* program, const char* inputs, const char* termQ) {
    STARTDATA sd;
    std::memset(&sd, 0, sizeof sd);
    sd.Length = STARTDATA_LENGTH;
    sd.Related = SSF_RELATED_CHILD;
    sd.PgmName = const_cast<PSZ>(program);
    sd.PgmInputs = reinterpret_cast<PBYTE>(const_cast<char*>(inputs));
    sd.TermQ = reinterpret_cast<PBYTE>(const_cast<char*>(termQ));
    return sd;
}

Started startSession(STARTDATA& sd) {
    Started s;
    s.rc = DosStartSession(&sd, &s.session, &s.pid);
    return s;
}

Started startSession(const std::string& program, const char* inputs, const char* termQ) {
    STARTDATA sd = startData(program.c_str(), inputs, termQ);
    return startSession(sd);
}

Ended readEnd(HQUEUE hq, BOOL32 wait) {
    Ended e;
    PVOID data = nullptr;
    BYTE priority = 0xFF;
    e.rc = DosReadQueue(hq, &e.request, &e.length, &data, 0, wait, &priority, 0);
    // The result is copied only from an element of the expected size; otherwise it keeps 0xFFFF,
    // which no test takes for an exit code.
    if (e.rc == NO_ERROR && data != nullptr && e.length == sizeof(ULONG)) {
        std::memcpy(&e.result, data, sizeof e.result);
    }
    return e;
}

HQUEUE createTermQueue() {
    HQUEUE hq = 0;
    EXPECT_EQ(DosCreateQueue(&hq, QUE_FIFO | QUE_CONVERT_ADDRESS, TERM_QUEUE), NO_ERROR);
    return hq;
}

} // namespace processtest
