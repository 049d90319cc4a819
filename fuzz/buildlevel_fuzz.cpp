// The description split and the version conversion, checked against a plain model: the input
// becomes the module description of a small linear executable, which the probe then reads.
#include "exeprobe/exeprobe.h"
#include "fuzz/workdir.h"
#include "tools/exeimage/exeimage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Version {
    std::int32_t major = 0, minor = 0, revision = 0;
    bool overflow = false; // more digits than the model cares to compare
};

std::int32_t convert(const std::string& s, bool& overflow) {
    std::size_t i = 0;
    while (i < s.size() && std::strchr(" \t\n\v\f\r", s[i]) && s[i])
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    std::int64_t v = 0;
    int digits = 0;
    // Past nine digits the model stops comparing, and stops adding before v could overflow.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits)
        if (digits < 10)
            v = v * 10 + (s[i] - '0');
    if (digits > 9)
        overflow = true;
    return static_cast<std::int32_t>(negative ? -v : v);
}

// The version as the split and the conversion define it.
Version model(const std::string& description) {
    Version out;
    std::size_t open = description.find("@#");
    if (open == std::string::npos)
        return out;
    std::size_t from = open + 2;
    std::size_t close = description.find("#@", from);
    std::size_t colon = description.find(':', from);
    if (close == std::string::npos || colon == std::string::npos || close <= colon + 1)
        return out;
    std::string version = description.substr(colon + 1, close - colon - 1);
    std::size_t dot1 = version.find('.');
    if (dot1 == std::string::npos)
        return out;
    std::size_t dot2 = version.find('.', dot1 + 1);
    if (dot2 == std::string::npos)
        return out;
    out.major = convert(version.substr(0, dot1), out.overflow);
    out.minor = convert(version.substr(dot1 + 1, dot2 - dot1 - 1), out.overflow);
    out.revision = convert(version.substr(dot2 + 1), out.overflow);
    return out;
}

const std::string& inputPath() {
    static const std::string path =
        (fuzzsupport::workDirectory("buildlevel") / "TAMSEL.EXE").string();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 255)
        return 0;
    // A linear executable behind a DOS stub whose non-resident name table holds the input as
    // the description.
    exeimage::ExeSpec recipe;
    recipe.description.assign(reinterpret_cast<const char*>(data), size);
    const std::vector<unsigned char> exe = exeimage::buildExe(recipe).bytes;

    FILE* f = std::fopen(inputPath().c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(exe.data(), 1, exe.size(), f);
    std::fclose(f);

    std::int32_t major = -1, minor = -1, revision = -1;
    int result = probeExeVersion(inputPath().c_str(), &major, &minor, &revision);
    if (result != 1)
        std::abort();
    // The description is a C text: it ends at the first zero byte.
    std::string description(reinterpret_cast<const char*>(data),
                            strnlen(reinterpret_cast<const char*>(data), size));
    Version want = model(description);
    if (!want.overflow &&
        (major != want.major || minor != want.minor || revision != want.revision)) {
        std::fprintf(stderr, "version %d.%d.%d, model %d.%d.%d\n", major, minor, revision,
                     want.major, want.minor, want.revision);
        std::abort();
    }
    return 0;
}
