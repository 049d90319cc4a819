// The executable probe on arbitrary bytes: any file gives a code, and nothing stays open.
#include "exeprobe/exeprobe.h"
#include "fuzz/workdir.h"
#include "tests/support/fdcount.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const std::string& inputPath() {
    static const std::string path = (fuzzsupport::workDirectory("exe") / "input.exe").string();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FILE* f = std::fopen(inputPath().c_str(), "wb");
    if (!f)
        std::abort();
    // An empty input still leaves a valid, empty file, because "wb" has already cut off whatever
    // the previous input wrote.
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);

    // Counted once the input file is closed again, so the open and close below and the probe's own
    // open must both return to this number.
    const int before = openDescriptors();
    ExeInfo* info = nullptr;
    if (exeOpen(inputPath().c_str(), &info) == NO_ERROR) {
        if (info->format != EXE_FORMAT_DOS && info->format != EXE_FORMAT_LINEAR)
            std::abort();
        // A refusal is fine here, as for a plain DOS file, but success must come with a
        // description.
        if (exeReadDescription(info) == NO_ERROR && !info->description)
            std::abort();
        if (exeClose(info) != NO_ERROR)
            std::abort();
    } else if (info != nullptr) {
        std::abort(); // a failed open writes nothing to the result
    }
    std::int32_t major = -1, minor = -1, revision = -1;
    // The result is ignored, since arbitrary bytes may give 0 or 1.
    probeExeVersion(inputPath().c_str(), &major, &minor, &revision);
    if (openDescriptors() != before)
        std::abort();
    return 0;
}
