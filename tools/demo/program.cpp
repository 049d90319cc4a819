// demo_installer's command line: what parsing, --help and the manual page read.
#include <iterator>

#include "tools/common/programs.h"

namespace demo {

// The letters reach the switch in parseOptions as id, so a row added here needs a case there, or
// parsing answers "unhandled option". A row that names a value, such as DIR, has it handed over as
// value.
const cli::Option TABLE[] = {
    {nullptr, 'I', nullptr, "install (the stub always passes it)", 'I'},
    {nullptr, 'S', nullptr, "the stub unpacked the installer (it lies in the stub's directory)",
     'S'},
    {nullptr, 'd', "DIR", "the directory of an installed Tamsel, from the user profile", 'd'},
};

const cli::Program PROGRAM = {
    "demo_installer",
    "usage: demo_installer [-I] [-S] [-d DIR] PROGRAM ARCHIVE   (DEMO_TARGET=DIR set)\n"
    "       demo_installer --help | --version\n",
    "The demo's stand-in for the Tamsel installer, started by the stub as the loader of the\n"
    "unpacked TAMSEL.EXE (PROGRAM). It installs every package of ARCHIVE except the\n"
    "installer's own (30000) into a directory of its own below DEMO_TARGET and lists what it\n"
    "installed.\n",
    TABLE,
    std::size(TABLE),
    "Exit status: 0 when every file was installed; 1 when the archive cannot be read or a file\n"
    "failed or was skipped (each is named); 2 on a usage error.\n",
};

} // namespace demo
