// The command line of the arcbuild program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace arcbuild {

struct PackageArg {
    std::int16_t index = 0;
    std::string name;
    std::string dir;
    bool stored = false;
};

struct Options {
    const char* standard = nullptr; // --help or --version, when given
    bool quiet = false;             // -q: no progress line, no summary
    bool verbose = false;           // -v: every file as it is added
    bool werror = false;            // --werror: warnings refuse
    bool replace = false;           // --replace: strip an archive the prefix carries
    std::string out;
    std::string prefix; // empty: a plain archive file
    std::string targetPath;
    std::string scriptFile;
    std::string extDataFile;
    std::string infoText[3];
    std::vector<PackageArg> packages;
};

extern const char* const USAGE;
extern const char* const OPTIONS; // what --help adds below the usage

// Parses argv; false with a reason in error when the command line is not usable.
bool parseOptions(int argc, const char* const* argv, Options& out, std::string& error);

} // namespace arcbuild
