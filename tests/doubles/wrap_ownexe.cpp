// The open of the running executable for tests that take the whole wrapper; a double of the
// OS/2 services may answer it itself (the stub's recording double opens stubPath).
#include "platform/posix/os2posix.h"
#include "platform/trusted.h"

int rtOpenOwnExecutable(const char* name) {
    return os2posix::rtOpenOwnExecutable(name);
}
