// mkexe's command line: what parsing, --help and the manual page read.
#include "tools/common/programs.h"

namespace mkexe {

const cli::Program PROGRAM = {
    "mkexe",
    "usage: mkexe [--] OUT VERSION [TEXT]\n"
    "       mkexe --help | --version\n",
    "Writes OUT: a small OS/2 linear executable whose build-level description is\n"
    "\"@#Tamsel:VERSION#@TEXT\", to stand in for the installer TAMSEL.EXE when trying out the\n"
    "stub (the stub accepts an installer of version 0.9.14 or later). VERSION is\n"
    "MAJOR.MINOR.REVISION, three numbers, as 0.9.16.\n",
    nullptr,
    0,
    "Exit status: 0 when OUT was written, 1 when it could not be, 2 on a usage error.\n",
};

} // namespace mkexe
