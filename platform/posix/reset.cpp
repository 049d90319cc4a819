// The one reset of the backend's state, for tests.
#include "platform/posix/drives.h"
#include "platform/posix/nameindex.h"
#include "platform/posix/os2posix.h"
#include "platform/posix/pm_observe.h"

void os2posix::resetState() {
    resetDrives();
    resetNameIndex();
    pmReset();
}
