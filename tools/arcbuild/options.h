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
    bool help = false;
    std::string out;
    std::string prefix; // empty: a plain archive file
    std::string targetPath;
    std::string scriptFile;
    std::string extDataFile;
    std::string infoText[3];
    std::vector<PackageArg> packages;
};

extern const char* const USAGE;

// Parses argv; false with a reason in error when the command line is not usable.
bool parseOptions(int argc, const char* const* argv, Options& out, std::string& error);

} // namespace arcbuild
