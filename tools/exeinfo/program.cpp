// exeinfo's command line: what parsing, --help and the manual page read.
#include <iterator>

#include "tools/common/programs.h"

namespace {

const cli::Option TABLE[] = {
    {"verbose", 'v', nullptr,
     "show first what the probe reads: the format and the target\n"
     "system with their codes, the description with its vendor,\n"
     "version and text, the probe's result and the three numbers",
     'v'},
};

} // namespace

namespace exeinfo {

const cli::Program PROGRAM = {
    "exeinfo",
    "usage: exeinfo [-v] [--] FILE\n"
    "       exeinfo --help | --version\n",
    "Reads the executable FILE as the stub's version probe reads an installer and says whether\n"
    "the stub would start it: \"0.9.16: sufficient for this stub (0.9.14 or later)\", or why\n"
    "not (too old, no version in its module description, no description, not an executable).\n",
    TABLE,
    std::size(TABLE),
    "Exit status: 0 when the stub would start FILE as its installer; 1 when it would not, or\n"
    "FILE cannot be read; 2 on a usage error.\n",
};

} // namespace exeinfo
