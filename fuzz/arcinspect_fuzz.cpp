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
#include <string>

namespace {

using fuzzsupport::Place;

const Place& place() {
    static const Place p = fuzzsupport::makePlace("arcinspect", "input.tsa", "scratch");
    return p;
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "arcinspect fuzz: %s\n", what);
        std::abort();
    }
}

// One mode on a freshly opened archive, as the program runs it, decoding on jobs threads (1:
// on the caller's thread).
void runMode(inspect::Mode mode, bool overwrite, unsigned jobs = 1) {
    inspect::Options o;
    o.ignoreDigest = true; // a mutated file seldom keeps its digest: extract what can be read
    o.mode = mode;
    o.jobs = jobs;
    o.archive = place().input.string();
    o.dir = (place().root / "out").string();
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
    fuzzsupport::writeInput(p, data, size);
    const int before = openDescriptors();
    runMode(inspect::Mode::DUMP, false);
    runMode(inspect::Mode::LIST, false);
    runMode(inspect::Mode::TEST, false);
    runMode(inspect::Mode::TEST, false, 2);
    runMode(inspect::Mode::EXTRACT, false, 2);
    runMode(inspect::Mode::EXTRACT, true);
    std::fflush(stdout);
    check(openDescriptors() == before, "a descriptor was left open");
    check(fuzzsupport::onlyTheRootWritten(p), "a file was written outside the scratch directory");
    HostResetState();
    return 0;
}
