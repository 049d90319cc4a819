// Placeholder until extraction lands.
#include "tools/arcinspect/testmode.h"

#include <cstdio>

int arcinspectTest(const char* /*archivePath*/) {
    std::printf("test mode not available yet\n");
    return 2;
}
