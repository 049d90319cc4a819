// A private directory for one fuzz target's files, made on first use below $TMPDIR (else
// /tmp). The fuzzer may end the process without running exit handlers, so fuzz/run.sh points
// TMPDIR into the build directory and clears it before each run.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzsupport {

inline const std::filesystem::path& workDirectory(const char* target) {
    static const std::filesystem::path dir = [target] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base && *base ? base : "/tmp") + "/os2stub-fuzz-" + target + ".XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        return std::filesystem::path(pattern);
    }();
    return dir;
}

} // namespace fuzzsupport
