// The one reset of the backend's state, for tests.
#include "platform/posix/drives.h"
#include "platform/posix/files.h"
#include "platform/posix/find.h"
#include "platform/posix/nameindex.h"
#include "platform/posix/os2posix.h"
#include "platform/posix/pm_observe.h"
#include "platform/posix/privatedir.h"
#include "platform/posix/queue.h"
#include "platform/posix/session.h"

void os2posix::resetState() {
    resetSearches();
    resetFiles();
    resetQueues();
    resetSessions();
    resetDrives();
    resetNameIndex();
    resetPrivateDirs();
    pmReset();
}
