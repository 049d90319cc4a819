// exeinfo's command line: what parsing, --help and the manual page read.
#include "tools/common/programs.h"

namespace exeinfo {

const cli::Program PROGRAM = {
    "exeinfo",
    "usage: exeinfo [--] FILE\n"
    "       exeinfo --help | --version\n",
    "Shows what the stub's version probe sees in the executable FILE: its format and target\n"
    "system, the build-level description with its vendor, version and text, and the three\n"
    "version numbers as the stub reads them.\n",
    nullptr,
    0,
    "Exit status: 0 when the description was read, 1 when FILE could not be read or has no\n"
    "description, 2 on a usage error.\n",
};

} // namespace exeinfo
