// The inspector's modes, each on an archive that opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/tsarchive.h"
#include "tools/common/cli.h"
#include "tools/common/options.h"

namespace inspect {

extern const cli::Program PROGRAM;

enum class Mode { DUMP, LIST, TEST, EXTRACT };

// -q: no progress line and no line for a file that is fine; -v: more detail; -j: decoding
// threads.
struct Options : cli::RunOptions {
    Mode mode = Mode::DUMP;
    std::string archive;
    std::string dir; // for EXTRACT
    bool onePackage = false;
    std::int16_t package = 0;
    bool overwrite = false;
    // -x: go on when the digest does not hold.
    bool ignoreDigest = false;
    // -x: the names and patterns of the files to extract; none: all.
    std::vector<std::string> members;
    // --codepage: the OS/2 code page that names are stored in; "": shown as they stand.
    std::string codePage;
};

// The option id of --ignore-digest.
constexpr int IGNORE_DIGEST_ID = cli::FIRST_LONG_ID + 7;
// The option id of --codepage.
constexpr int CODEPAGE_ID = cli::FIRST_LONG_ID + 8;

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
