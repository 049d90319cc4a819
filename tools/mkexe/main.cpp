// mkexe OUT VERSION [TEXT]: writes a small OS/2 "LX" executable whose build-level description
// is "@#Tamsel:VERSION#@TEXT", to stand in for an installer when trying out the stub.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/exefixture.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: mkexe OUT VERSION [TEXT]\n");
        return 2;
    }
    const std::vector<unsigned char> bytes = argc == 4
                                                 ? testsupport::makeInstallerExe(argv[2], argv[3])
                                                 : testsupport::makeInstallerExe(argv[2]);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "mkexe: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
