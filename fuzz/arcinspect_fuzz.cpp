// Runs the inspector's modes on arbitrary bytes: list, test, and extract into a scratch
// directory (once fresh, once again over what the first pass wrote, with -o), then proves that
// nothing was written outside the scratch directory and no descriptor was left open.
#include "fuzz/workdir.h"
#include "platform/testing.h"
#include "tests/support/fdcount.h"
#include "tools/arcinspect/modes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

struct Place {
    fs::path outer; // holds the input file and the scratch directory, nothing else
    fs::path input;
    fs::path scratch;
};

const Place& place() {
    static const Place p = [] {
        Place made;
        made.outer = fuzzsupport::workDirectory("arcinspect");
        made.input = made.outer / "input.tsa";
        made.scratch = made.outer / "scratch";
        fs::create_directory(made.scratch);
        return made;
    }();
    return p;
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "arcinspect fuzz: %s\n", what);
        std::abort();
    }
}

// One mode on a freshly opened archive, as the program runs it.
void runMode(inspect::Mode mode, bool overwrite) {
    inspect::Options o;
    o.mode = mode;
    o.archive = place().input.string();
    o.dir = (place().scratch / "out").string();
    o.overwrite = overwrite;
    TSArchive archive;
    if (archive.open(o.archive.c_str()) == TSARC_OK) {
        switch (mode) {
        case inspect::Mode::LIST:
            inspect::listArchive(archive, o);
            break;
        case inspect::Mode::TEST:
            inspect::testArchive(archive, o);
            break;
        case inspect::Mode::EXTRACT:
            inspect::extractArchive(archive, o);
            break;
        case inspect::Mode::DUMP:
            inspect::dumpArchive(archive, o);
            break;
        }
    }
    archive.close();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The modes report on standard output; the fuzzer's own reports go to standard error.
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    check(null >= 0 && dup2(null, STDOUT_FILENO) == STDOUT_FILENO, "no /dev/null");
    close(null);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Place& p = place();
    {
        FILE* f = std::fopen(p.input.c_str(), "wb");
        check(f != nullptr, "cannot write the input");
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const int before = openDescriptors();
    runMode(inspect::Mode::DUMP, false);
    runMode(inspect::Mode::LIST, false);
    runMode(inspect::Mode::TEST, false);
    runMode(inspect::Mode::EXTRACT, false);
    runMode(inspect::Mode::EXTRACT, true);
    std::fflush(stdout);
    check(openDescriptors() == before, "a descriptor was left open");
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(p.outer, ec))
        check(e.path() == p.input || e.path() == p.scratch, "a file was written outside");
    check(fs::is_directory(fs::symlink_status(p.scratch)), "the scratch directory was replaced");
    for (const fs::directory_entry& e : fs::directory_iterator(p.scratch, ec))
        fs::remove_all(e.path(), ec);
    HostResetState();
    return 0;
}
