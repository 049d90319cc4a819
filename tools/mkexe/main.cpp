// mkexe OUT VERSION [TEXT]: writes a small OS/2 "LX" executable whose build-level description
// is "@#Tamsel:VERSION#@TEXT", to stand in for an installer when trying out the stub.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/cli.h"
#include "tools/exeimage/exeimage.h"

namespace {

const cli::Program PROGRAM = {
    "mkexe",
    "usage: mkexe [--] OUT VERSION [TEXT]\n"
    "       mkexe --help | --version\n",
    "Writes OUT: a small OS/2 linear executable whose build-level description is\n"
    "\"@#Tamsel:VERSION#@TEXT\", to stand in for the installer TAMSEL.EXE when trying out the\n"
    "stub (the stub accepts an installer of version 0.9.14 or later).\n"
    "\n"
    "Exit status: 0 when OUT was written, 1 when it could not be, 2 on a usage error.\n",
};

int writeOut(const std::string& path, const std::vector<unsigned char>& bytes) {
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return cli::fail(PROGRAM, path, cli::withHostError("cannot be created", errno));
    const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int err = errno;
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
    if (rc >= 0)
        return rc;
    if (args.size() < 2)
        return cli::usageError(PROGRAM, "OUT and VERSION are needed");
    if (args.size() > 3)
        return cli::usageError(PROGRAM, "too many arguments");
    return writeOut(args[0], args.size() == 3 ? exeimage::makeInstallerExe(args[1], args[2])
                                              : exeimage::makeInstallerExe(args[1]));
}
