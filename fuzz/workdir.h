// A private directory for one fuzz target's files, made on first use below $TMPDIR (else
// /tmp). The fuzzer may end the process without running exit handlers, so fuzz/run.sh points
// TMPDIR into the build directory and clears it before each run.
#pragma once

#include <unistd.h>

#include <cstdio>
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

// Where a target writes: its work directory holds the input file and one directory beside it,
// the only place the code under test may write to.
struct Place {
    std::filesystem::path outer;
    std::filesystem::path input;
    std::filesystem::path root;
};

inline Place makePlace(const char* target, const char* inputName, const char* rootName) {
    Place made;
    made.outer = workDirectory(target);
    made.input = made.outer / inputName;
    made.root = made.outer / rootName;
    std::filesystem::create_directory(made.root);
    return made;
}

// Writes the fuzzer's input to the place's input file.
inline void writeInput(const Place& p, const unsigned char* data, std::size_t size) {
    std::FILE* f = std::fopen(p.input.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
}

// Nothing but the input and the root stands in the work directory, and the root is still a
// directory; then the root is emptied for the next input. False when that does not hold.
inline bool onlyTheRootWritten(const Place& p) {
    std::error_code ec;
    for (const std::filesystem::directory_entry& e :
         std::filesystem::directory_iterator(p.outer, ec))
        if (e.path() != p.input && e.path() != p.root)
            return false;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(p.root)))
        return false;
    for (const std::filesystem::directory_entry& e :
         std::filesystem::directory_iterator(p.root, ec))
        std::filesystem::remove_all(e.path(), ec);
    return true;
}

} // namespace fuzzsupport
