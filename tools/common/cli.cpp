#include "tools/common/cli.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cli {

const char* version() {
    return OS2STUB_VERSION;
}

int operandsOnly(const Program& program, int argc, char** argv,
                 std::vector<std::string>& operands) {
    return parseCommandLine(program, argc, argv, [&](int, const char* value, MoreArguments&) {
        operands.push_back(value);
        return std::string();
    });
}

int usageError(const Program& program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n%sTry '%s --help' for more information.\n", program.name,
                 message.c_str(), program.usage, program.name);
    return EXIT_USAGE;
}

int fail(const Program& program, const std::string& file, const std::string& reason) {
    if (file.empty())
        std::fprintf(stderr, "%s: %s\n", program.name, reason.c_str());
    else
        std::fprintf(stderr, "%s: %s: %s\n", program.name, file.c_str(), reason.c_str());
    return EXIT_FAILED;
}

void warn(const Program& program, const std::string& file, const std::string& reason) {
    std::fprintf(stderr, "%s: %s: warning: %s\n", program.name, file.c_str(), reason.c_str());
}

std::string withHostError(const std::string& reason, int err) {
    if (err == 0)
        return reason;
    return reason + " (" + std::strerror(err) + ")";
}

int hostOpenError(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return errno;
    std::fclose(f);
    return 0;
}

std::string byteCount(unsigned long long bytes) {
    static const char* const units[] = {"KiB", "MiB", "GiB"};
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    double v = double(bytes) / 1024;
    int unit = 0;
    while (v >= 1024 && unit < 2) {
        v /= 1024;
        ++unit;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %s", v, units[unit]);
    return buf;
}

ProgressLine::ProgressLine(bool wanted) : on(wanted && isatty(STDERR_FILENO) == 1) {}

ProgressLine::~ProgressLine() {
    clear();
}

void ProgressLine::show(const std::string& text) {
    if (!on)
        return;
    // Blanks over whatever the longer previous text left on the line.
    const std::size_t pad = shown > text.size() ? shown - text.size() : 0;
    std::fprintf(stderr, "\r%s%*s", text.c_str(), static_cast<int>(pad), "");
    std::fflush(stderr);
    shown = text.size();
}

void ProgressLine::clear() {
    if (!on || shown == 0)
        return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown), "");
    std::fflush(stderr);
    shown = 0;
}

} // namespace cli
