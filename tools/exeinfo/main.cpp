// exeinfo FILE: whether the stub would start the executable FILE as its installer, in words,
// from what the stub's own version probe reads; -v shows the fields it read: format, target
// OS, the build-level vendor, version and text, and the three version numbers.
#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/installer.h"
#include "exeprobe/exeprobe.h"
#include "platform/printable.h"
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

// A field of the description as it may reach a terminal: a hostile one may hold escape
// sequences.
std::string shown(const char* s) {
    return s ? printableText(s) : "(none)";
}

const std::string NEEDS = std::string("(it needs ") + INSTALLER_MIN_VERSION_TEXT + " or later)";

// An executable without a version: the stub takes it as too old.
std::string noVersion(const std::string& why) {
    return "no version: " + why + ", so the stub takes it as too old " + NEEDS;
}

struct Verdict {
    bool sufficient = false;
    std::string text;
};

// The verdict on a version the probe read, as the stub compares it.
Verdict versionVerdict(const char* version, const std::int32_t v[3]) {
    if (version == nullptr)
        return {false, noVersion("its module description carries none")};
    const std::string read =
        std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]);
    std::string said = printableText(version);
    if (said != read)
        said += " (read as " + read + ")";
    if (isSufficientVersion(v[0], v[1], v[2]))
        return {true,
                said + ": sufficient for this stub (" + INSTALLER_MIN_VERSION_TEXT + " or later)"};
    return {false, said + ": too old for this stub " + NEEDS};
}

// Why exeOpen refused the file, in the user's words.
std::string openFailure(const char* path, APIRET rc) {
    switch (rc) {
    case ERROR_INVALID_EXE_SIGNATURE:
        return "not an OS/2 executable: no \"MZ\", \"LX\" or \"LE\" header";
    case ERROR_BAD_EXE_FORMAT:
        return "not an executable: its header is damaged";
    case ERROR_NOT_ENOUGH_MEMORY:
        return "not enough memory";
    }
    return cli::withHostError("cannot be read", cli::hostOpenError(path));
}

int show(const char* path, bool verbose) {
    const std::string problem = cli::inputProblem(path);
    if (!problem.empty())
        return cli::fail(PROGRAM, path, problem);
    ExeInfo* info = nullptr;
    APIRET rc = exeOpen(path, &info);
    if (rc != NO_ERROR)
        return cli::fail(PROGRAM, path, openFailure(path, rc));
    const ULONG format = info->format;
    if (verbose) {
        std::printf("format: %u %s\n", static_cast<unsigned>(format), formatName(format));
        std::printf("target OS: %u %s%s\n", static_cast<unsigned>(info->targetOs),
                    osName(info->targetOs), info->is32Bit ? ", 32-bit" : "");
    }
    rc = exeReadDescription(info);
    const bool described = rc == NO_ERROR;
    const std::string version = described && info->version ? info->version : "";
    const bool hasVersion = described && info->version != nullptr;
    if (described && verbose) {
        std::printf("description: %s\n", shown(info->description).c_str());
        std::printf("vendor: %s\n", shown(info->vendor).c_str());
        std::printf("version: %s\n", shown(info->version).c_str());
        std::printf("text: %s\n", shown(info->descriptionText).c_str());
    }
    exeClose(info);
    if (rc == ERROR_NOT_ENOUGH_MEMORY)
        return cli::fail(PROGRAM, path, "not enough memory");
    // The numbers exactly as the stub gets them, through the probe itself.
    std::int32_t v[3] = {0, 0, 0};
    const int probed = probeExeVersion(path, &v[0], &v[1], &v[2]);
    if (verbose)
        std::printf("probe: %d, version numbers: %d %d %d\n", probed, static_cast<int>(v[0]),
                    static_cast<int>(v[1]), static_cast<int>(v[2]));
    Verdict verdict;
    if (!described)
        verdict.text = format == EXE_FORMAT_DOS
                           ? noVersion("a DOS program has no module description")
                           : noVersion("it has no module description");
    else
        verdict = versionVerdict(hasVersion ? version.c_str() : nullptr, v);
    std::printf("%s\n", verdict.text.c_str());
    return verdict.sufficient ? cli::EXIT_OK : cli::EXIT_FAILED;
}

} // namespace

int main(int argc, char** argv) {
    std::string file;
    bool verbose = false;
    bool twice = false;
    const int rc = cli::parseCommandLine(
        PROGRAM, argc, argv, [&](int id, const char* value, cli::MoreArguments&) -> std::string {
            if (id == 'v') {
                verbose = true;
                return "";
            }
            if (std::string(value) == "-")
                return cli::dashRefusal("FILE");
            twice = twice || !file.empty();
            file = value;
            return twice ? "only one FILE may be given" : "";
        });
    if (rc >= 0)
        return rc;
    if (file.empty())
        return cli::usageError(PROGRAM, "FILE is missing");
    return cli::guarded(PROGRAM, [&] { return show(file.c_str(), verbose); });
}
