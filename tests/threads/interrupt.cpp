/*
 * Polls a running child until either the caller's sign or the child's end comes first, then turns
 * the outcome into a reason that a test can report, so interruptWhen() has to run before
 * unproven().
 */
#include "tests/threads/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace threadtest {

Interrupted interruptWhen(const testsupport::ChildSpec& launch, const std::function<bool()>& seen) {
    Interrupted r;
    const pid_t pid = testsupport::spawnChild(launch);
    if (pid <= 0)
        return r;
    bool ended = false;
    while (!r.seen && !ended) {
        r.seen = seen();
        // Asked only while the sign is missing, so a sign seen in this round wins over the child's
        // end.
        ended = !r.seen && testsupport::hasEnded(pid);
        if (!r.seen && !ended)
            usleep(200);
    }
    if (r.seen)
        kill(pid, SIGINT);
    r.end = testsupport::reapChild(pid, std::chrono::seconds(60));
    return r;
}

std::string unproven(const Interrupted& r, const std::string& program) {
    if (!r.seen) {
        EXPECT_EQ(r.end.exitStatus(), 0) << program << " failed";
        return program + " ended before its work was seen";
    }
    if (r.end.exitStatus() == 0)
        return program + " ended before the interrupt came";
    return "";
}

} // namespace threadtest
