// The command line of every installed program, each defined in the program's own folder: read
// by the program itself and by the build's generator of the manual pages' option lists.
#pragma once

#include "tools/common/cli.h"

namespace arcbuild {
extern const cli::Program PROGRAM;
}
namespace inspect {
extern const cli::Program PROGRAM;
}
namespace exeinfo {
extern const cli::Program PROGRAM;
}
namespace mkexe {
extern const cli::Program PROGRAM;
}
namespace demo {
extern const cli::Program PROGRAM;
}
