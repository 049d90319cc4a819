// exeinfo FILE: shows what the stub's version probe sees in an executable: format, target OS,
// the build-level vendor, version and text, and the three version numbers.
#include <cstdint>
#include <cstdio>

#include "exeprobe/exeprobe.h"

namespace {

const char* formatName(ULONG format) {
    if (format == EXE_FORMAT_DOS)
        return "DOS";
    if (format == EXE_FORMAT_LINEAR)
        return "linear (LX/LE)";
    return "unknown";
}

const char* osName(ULONG os) {
    static const char* const names[] = {"unknown", "DOS",     "DOS 4.x",
                                        "OS/2",    "Windows", "Windows 386"};
    return os < sizeof names / sizeof names[0] ? names[os] : "unknown";
}

const char* orNone(const char* s) {
    return s ? s : "(none)";
}

void printError(const char* what, APIRET rc) {
    std::printf("%s: error %u %s\n", what, static_cast<unsigned>(rc), os2ErrorName(rc));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: exeinfo FILE\n");
        return 2;
    }
    ExeInfo* info = nullptr;
    APIRET rc = exeOpen(argv[1], &info);
    if (rc != NO_ERROR) {
        printError("open", rc);
        return 1;
    }
    std::printf("format: %u %s\n", static_cast<unsigned>(info->format), formatName(info->format));
    std::printf("target OS: %u %s%s\n", static_cast<unsigned>(info->targetOs),
                osName(info->targetOs), info->is32Bit ? ", 32-bit" : "");
    rc = exeReadDescription(info);
    if (rc != NO_ERROR) {
        printError("description", rc);
    } else {
        std::printf("description: %s\n", info->description);
        std::printf("vendor: %s\n", orNone(info->vendor));
        std::printf("version: %s\n", orNone(info->version));
        std::printf("text: %s\n", orNone(info->descriptionText));
    }
    exeClose(info);
    // The numbers exactly as the stub gets them, through the probe itself.
    std::int32_t major = 0, minor = 0, revision = 0;
    const int probed = probeExeVersion(argv[1], &major, &minor, &revision);
    std::printf("probe: %d, version numbers: %d %d %d\n", probed, static_cast<int>(major),
                static_cast<int>(minor), static_cast<int>(revision));
    return rc == NO_ERROR ? 0 : 1;
}
