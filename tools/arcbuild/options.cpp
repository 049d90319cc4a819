#include "tools/arcbuild/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace arcbuild {

const char* const USAGE =
    "usage: arcbuild OUT [--prefix EXE] [--target-path P] [--script FILE] [--ext-data FILE]\n"
    "                [--info1 TEXT] [--info2 TEXT] [--info3 TEXT]\n"
    "                --package INDEX NAME DIR [--stored] [--package ...]\n"
    "       arcbuild --help\n"
    "\n"
    "Writes an installation archive to OUT: appended to a copy of EXE when --prefix is given,\n"
    "else a plain archive file. Each --package takes every file below DIR, named relative to\n"
    "it; its files are bzip2-compressed unless --stored follows. INDEX 30000 is the package\n"
    "that holds the installer's own files. The script is taken as it stands (lines ended by\n"
    "CR LF), at most 32767 bytes. EXE itself is never modified.\n";

namespace {

bool parseIndex(const char* text, std::int16_t& out) {
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < -32768 || v > 32767)
        return false;
    out = std::int16_t(v);
    return true;
}

// Options that take one value, and where the value goes.
std::string* valueSlot(const std::string& opt, Options& o) {
    if (opt == "--prefix")
        return &o.prefix;
    if (opt == "--target-path")
        return &o.targetPath;
    if (opt == "--script")
        return &o.scriptFile;
    if (opt == "--ext-data")
        return &o.extDataFile;
    if (opt == "--info1")
        return &o.infoText[0];
    if (opt == "--info2")
        return &o.infoText[1];
    if (opt == "--info3")
        return &o.infoText[2];
    return nullptr;
}

bool parsePackage(int argc, const char* const* argv, int& i, Options& o, std::string& error) {
    if (argc - i < 4) {
        error = "--package needs INDEX NAME DIR";
        return false;
    }
    PackageArg p;
    if (!parseIndex(argv[i + 1], p.index)) {
        error = std::string("package index is not a number from -32768 to 32767: ") + argv[i + 1];
        return false;
    }
    for (const PackageArg& q : o.packages)
        if (q.index == p.index) {
            error = "package index " + std::to_string(p.index) + " given twice";
            return false;
        }
    p.name = argv[i + 2];
    p.dir = argv[i + 3];
    i += 3;
    o.packages.push_back(p);
    return true;
}

} // namespace

bool parseOptions(int argc, const char* const* argv, Options& o, std::string& error) {
    o = Options();
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        o.help = true;
        return true;
    }
    if (argc < 2 || argv[1][0] == '-') {
        error = "the first argument must be the output file";
        return false;
    }
    o.out = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--package") {
            if (!parsePackage(argc, argv, i, o, error))
                return false;
        } else if (opt == "--stored") {
            if (o.packages.empty()) {
                error = "--stored must follow a --package";
                return false;
            }
            o.packages.back().stored = true;
        } else if (std::string* slot = valueSlot(opt, o)) {
            if (i + 1 >= argc) {
                error = opt + " needs a value";
                return false;
            }
            *slot = argv[++i];
        } else {
            error = "unknown argument: " + opt;
            return false;
        }
    }
    if (o.packages.empty()) {
        error = "at least one --package is needed";
        return false;
    }
    return true;
}

} // namespace arcbuild
