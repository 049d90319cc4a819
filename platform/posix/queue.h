// Internal to the POSIX backend: the termination queues, as the session start uses them. A
// session is a child process of this process; a termination queue is told about the sessions
// it watches and turns their ends into elements when it is read.
#pragma once

#include "platform/os2.h"

namespace os2posix {

// A started session: its id, its process and a pidfd for it (-1 when the kernel has none).
struct SessionChild {
    ULONG sessionId;
    int pid;
    int pidfd;
};

// The handle of the queue of this process named pszName, or 0 when there is none (also for a
// malformed name).
HQUEUE queueByName(PCSZ pszName);

// Hands a started session to the queue that receives its termination element (hq = 0: none;
// the child is then still reaped, so that it never stays a zombie).
void queueWatchSession(HQUEUE hq, const SessionChild& child);

// Closes every queue, as DosCloseQueue does; sessions still running are reaped later without a
// queue. Handles are not given out again, so a stale one stays invalid. Part of HostResetState.
void resetQueues();

} // namespace os2posix
