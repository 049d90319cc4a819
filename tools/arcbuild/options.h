// The command line of the arcbuild program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/options.h"
#include "tools/common/programs.h"

namespace arcbuild {

struct PackageArg {
    std::int16_t index = 0;
    std::string name;
    std::string dir;
    bool stored = false;
};

// -q: no progress line, no summary; -v: every file as it is added; -j: compressing threads.
struct Options : cli::RunOptions {
    bool werror = false;                   // --werror: warnings refuse
    bool replace = false;                  // --replace: strip an archive the prefix carries
    bool noDigest = false;                 // --no-digest: leave the reserved bytes zero
    bool dereference = false;              // -L: follow symbolic links to directories
    std::vector<std::string> excludes;     // --exclude
    std::vector<std::string> excludeFiles; // --exclude-from, read when the build starts
    std::string codePage;                  // --codepage: the OS/2 code page of names; empty: none
    std::string out;
    std::string prefix; // empty: a plain archive file
    std::string targetPath;
    std::string scriptFile;
    std::string extDataFile;
    std::string infoText[3];
    std::vector<PackageArg> packages;
};

// Parses argv into out: -1 to go on, else the exit code (after --help, --version or a usage
// error, which it has printed).
int parseOptions(int argc, char** argv, Options& out);

} // namespace arcbuild
