// exeinfo FILE: shows what the stub's version probe sees in an executable: format, target OS,
// the build-level vendor, version and text, and the three version numbers.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "exeprobe/exeprobe.h"
#include "tools/common/cli.h"
#include "tools/common/programs.h"

namespace {

using exeinfo::PROGRAM;

const char* formatName(ULONG format) {
    if (format == EXE_FORMAT_DOS)
        return "DOS";
    if (format == EXE_FORMAT_LINEAR)
        return "linear (LX/LE)";
    return "unknown";
}

// Indexed by the number itself, so the order of the names matters: 3 gives "OS/2", and 6 or more
// gives "unknown".
const char* osName(ULONG os) {
    static const char* const names[] = {"unknown", "DOS",     "DOS 4.x",
                                        "OS/2",    "Windows", "Windows 386"};
    return os < sizeof names / sizeof names[0] ? names[os] : "unknown";
}

// printf must not get a null pointer for %s, and a description may lack these parts.
const char* orNone(const char* s) {
    return s ? s : "(none)";
}

// Why the probe gave rc, in the user's words.
std::string reason(const char* path, APIRET rc) {
    // These codes speak of the file's contents or of memory; any other code falls out of the
    // switch and is explained by the host's error for path.
    switch (rc) {
    case ERROR_INVALID_EXE_SIGNATURE:
        return "not an OS/2 executable: no \"MZ\", \"LX\" or \"LE\" header";
    case ERROR_BAD_EXE_FORMAT:
        return "not an executable: its header is damaged";
    case ERROR_INVALID_DATA:
        return "its linear header names no module description";
    case ERROR_NOT_ENOUGH_MEMORY:
        return "not enough memory";
    }
    return cli::withHostError("cannot be read", cli::hostOpenError(path));
}

// Prints what could be read before it reports a missing description, so a file without one still
// shows its format, target system and probe result.
int show(const char* path) {
    const std::string problem = cli::inputProblem(path);
    if (!problem.empty())
        return cli::fail(PROGRAM, path, problem);
    ExeInfo* info = nullptr;
    APIRET rc = exeOpen(path, &info);
    if (rc != NO_ERROR)
        return cli::fail(PROGRAM, path, reason(path, rc));
    std::printf("format: %u %s\n", static_cast<unsigned>(info->format), formatName(info->format));
    std::printf("target OS: %u %s%s\n", static_cast<unsigned>(info->targetOs),
                osName(info->targetOs), info->is32Bit ? ", 32-bit" : "");
    // This rc is kept past the close and the probe, as it decides the exit status at the end.
    rc = exeReadDescription(info);
    // The strings are reached through info, so they are printed before exeClose.
    if (rc == NO_ERROR) {
        std::printf("description: %s\n", info->description);
        std::printf("vendor: %s\n", orNone(info->vendor));
        std::printf("version: %s\n", orNone(info->version));
        std::printf("text: %s\n", orNone(info->descriptionText));
    }
    exeClose(info);
    // The numbers exactly as the stub gets them, through the probe itself.
    std::int32_t major = 0, minor = 0, revision = 0;
    // Takes the path, not info, and so works independently of the reading above. Its result is
    // only printed and does not affect the exit status.
    const int probed = probeExeVersion(path, &major, &minor, &revision);
    std::printf("probe: %d, version numbers: %d %d %d\n", probed, static_cast<int>(major),
                static_cast<int>(minor), static_cast<int>(revision));
    // Pushes the buffered lines out before a failure message can appear, so that the two keep
    // their order.
    std::fflush(stdout);
    // Here the signature error means a DOS program: exeOpen accepted the file, but it has no
    // linear header to name a description. From exeOpen the same code means that no known header
    // was found, hence the separate wording.
    if (rc != NO_ERROR)
        return cli::fail(PROGRAM, path,
                         rc == ERROR_INVALID_EXE_SIGNATURE
                             ? "no module description: a DOS program has none"
                             : "no module description: " + reason(path, rc));
    return cli::EXIT_OK;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    const int rc = cli::operandsOnly(PROGRAM, argc, argv, files);
    // Zero or more is a finished exit code; a negative value means to go on.
    if (rc >= 0)
        return rc;
    if (files.size() != 1)
        return cli::usageError(PROGRAM,
                               files.empty() ? "FILE is missing" : "only one FILE may be given");
    // Refused because the probe opens its file by path, twice in one run.
    if (files[0] == "-")
        return cli::usageError(PROGRAM, cli::dashRefusal("FILE"));
    return cli::guarded(PROGRAM, [&] { return show(files[0].c_str()); });
}
