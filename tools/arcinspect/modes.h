// The inspector's modes, each on an archive that opened.
#pragma once

#include <cstdint>
#include <string>

#include "archive/tsarchive.h"
#include "tools/common/cli.h"

namespace inspect {

extern const cli::Program PROGRAM;

enum class Mode { DUMP, LIST, TEST, EXTRACT };

struct Options {
    Mode mode = Mode::DUMP;
    std::string archive;
    std::string dir; // for EXTRACT
    bool onePackage = false;
    std::int16_t package = 0;
    bool overwrite = false;
    bool quiet = false;
    bool verbose = false;
    unsigned jobs = 0; // -j: threads that decode; 0: one per processor
};

// Each gives the program's exit code.
int dumpArchive(TSArchive& archive, const Options& o);
int listArchive(TSArchive& archive, const Options& o);
int testArchive(TSArchive& archive, const Options& o);
int extractArchive(TSArchive& archive, const Options& o);

// True when the options ask for pack (all packages, or the one -p names).
inline bool wanted(const Options& o, const TSPackHeader& pack) {
    return !o.onePackage || pack.index == o.package;
}

} // namespace inspect
