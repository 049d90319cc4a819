// The one reset of the backend's state, for tests.
#include "platform/testing.h"

#include "platform/posix/drives.h"
#include "platform/posix/files.h"
#include "platform/posix/find.h"
#include "platform/posix/nameindex.h"
#include "platform/posix/pm_observe.h"
#include "platform/posix/privatedir.h"
#include "platform/posix/queue.h"
#include "platform/posix/session.h"

using namespace os2posix;

// Besides what platform/testing.h names, the index of directory names goes too.
void HostResetState() {
    resetSearches();
    resetFiles();
    resetQueues();
    resetSessions();
    resetDrives();
    resetNameIndex();
    resetPrivateDirs();
    pmReset();
}
