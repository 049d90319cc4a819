// mkexe OUT VERSION [TEXT]: writes a small OS/2 "LX" executable whose build-level description
// is "@#Tamsel:VERSION#@TEXT", to stand in for an installer when trying out the stub.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/cli.h"
#include "tools/common/programs.h"
#include "tools/exeimage/exeimage.h"

namespace {

using mkexe::PROGRAM;

// True for MAJOR.MINOR.REVISION: three numbers of one to nine digits, as the probe reads them.
bool isVersion(const std::string& v) {
    // Counts the dot-separated parts of v and the digits in the current one. Leading zeros pass,
    // since only length is checked.
    int parts = 0;
    std::size_t digits = 0;
    // The added dot closes the last number, so it gets the same length check as the others:
    // "0.9.16" ends with parts at 3, while "0.9." fails on an empty third part.
    for (char c : v + ".") {
        if (c == '.') {
            if (digits == 0 || digits > 9)
                return false;
            ++parts;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            ++digits;
        } else {
            return false;
        }
    }
    return parts == 3;
}

int writeOut(const std::string& path, const std::vector<unsigned char>& bytes) {
    const std::string problem = cli::outputProblem(path);
    if (!problem.empty())
        return cli::fail(PROGRAM, path, problem);
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return cli::fail(PROGRAM, path, cli::withHostError("cannot be created", errno));
    const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Saved before fclose, which may set errno itself.
    const int err = errno;
    // fclose comes first in the test so that the file is closed even after a short write. Buffered
    // bytes may fail only at this point, so its result counts too, and either failure removes the
    // incomplete file.
    if (std::fclose(f) != 0 || !wrote) {
        std::remove(path.c_str());
        return cli::fail(PROGRAM, path, cli::withHostError("cannot be written", err ? err : errno));
    }
    return cli::EXIT_OK;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    const int rc = cli::operandsOnly(PROGRAM, argc, argv, args);
    // A negative result means carry on; anything else is already the exit status.
    if (rc >= 0)
        return rc;
    if (args.size() < 2)
        return cli::usageError(PROGRAM, "OUT and VERSION are needed");
    if (args.size() > 3)
        return cli::usageError(PROGRAM, "too many arguments");
    if (args[0] == "-")
        return cli::usageError(PROGRAM, cli::dashRefusal("OUT", true));
    if (!isVersion(args[1]))
        return cli::usageError(PROGRAM, "VERSION is not MAJOR.MINOR.REVISION (three numbers, as "
                                        "0.9.16): " +
                                            args[1]);
    return cli::guarded(PROGRAM, [&] {
        // An empty TEXT still counts as a third argument and is passed on.
        return writeOut(args[0], args.size() == 3 ? exeimage::makeInstallerExe(args[1], args[2])
                                                  : exeimage::makeInstallerExe(args[1]));
    });
}
