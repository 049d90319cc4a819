// Prints a program's option list in the markup of the manual pages' sources, from the same
// table that parses its command line and prints its --help. The build puts it into the page.
#include <cstdio>
#include <cstring>

#include "tools/common/programs.h"

int main(int argc, char** argv) {
    const cli::Program* const programs[] = {&arcbuild::PROGRAM, &inspect::PROGRAM,
                                            &exeinfo::PROGRAM, &mkexe::PROGRAM, &demo::PROGRAM};
    if (argc == 2)
        for (const cli::Program* p : programs)
            if (std::strcmp(p->name, argv[1]) == 0) {
                std::fputs(cli::manualOptionList(*p).c_str(), stdout);
                return 0;
            }
    std::fprintf(stderr, "usage: manual_options PROGRAM\n");
    return 2;
}
