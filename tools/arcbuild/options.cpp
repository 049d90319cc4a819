#include "tools/arcbuild/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace arcbuild {

const char* const USAGE =
    "usage: arcbuild OUT [--prefix EXE [--replace]] [--target-path P] [--script FILE]\n"
    "                [--ext-data FILE] [--info1 TEXT] [--info2 TEXT] [--info3 TEXT]\n"
    "                [-q] [-v] [--werror] --package INDEX NAME DIR [--stored] [--package ...]\n"
    "       arcbuild --help | --version\n";

const char* const OPTIONS =
    "Writes an installation archive to OUT: appended to a copy of EXE when --prefix is given,\n"
    "else a plain archive file. Each --package takes every file below DIR, named relative to\n"
    "it; its files are bzip2-compressed unless --stored follows. INDEX 30000 is the package\n"
    "that holds the installer's own files (tamsel.exe, tsartl.dll, tamsel.hlp, tamsel.tmf,\n"
    "tamsel.ini). The script's lines end in CR LF (bare LF ends are converted, and said so);\n"
    "it holds at most 32767 bytes. EXE itself is never modified.\n"
    "\n"
    "  --prefix EXE       append the archive to a copy of EXE (the stub)\n"
    "  --replace          strip an archive that EXE carries already, instead of refusing\n"
    "  --target-path P    the directory the installer extracts into\n"
    "  --script FILE      the install script\n"
    "  --ext-data FILE    extended data, stored as they are\n"
    "  --info1/2/3 TEXT   the archive's three info texts\n"
    "  -q                 no progress line and no summary\n"
    "  -v                 name every file as it is added\n"
    "  --werror           make every warning a refusal\n"
    "\n"
    "Before writing, arcbuild refuses what the extractor would refuse or mangle: a name with\n"
    "\":\", a \"..\" component, an absolute name, a path over 255 bytes, two names of a package\n"
    "that differ only in case, an empty package name, a prefix that carries an archive. It\n"
    "warns about names outside ASCII, a package 30000 without tamsel.exe or with an installer\n"
    "older than 0.9.14, and other files in package 30000. OUT is written under a temporary\n"
    "name and renamed when complete, so a refusal or an interrupt leaves nothing behind.\n"
    "\n"
    "Exit status: 0 when OUT was written, 1 on a refusal or failure, 2 on a usage error.\n";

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
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--help" || opt == "-h" || opt == "--version") {
            o.standard = argv[i];
            return true;
        }
        if (opt.empty() || opt[0] != '-') {
            if (!o.out.empty()) {
                error = "unexpected argument: " + opt + " (OUT is " + o.out + ")";
                return false;
            }
            o.out = opt;
        } else if (opt == "--package") {
            if (!parsePackage(argc, argv, i, o, error))
                return false;
        } else if (opt == "--stored") {
            if (o.packages.empty()) {
                error = "--stored must follow a --package";
                return false;
            }
            o.packages.back().stored = true;
        } else if (opt == "-q") {
            o.quiet = true;
        } else if (opt == "-v") {
            o.verbose = true;
        } else if (opt == "--werror") {
            o.werror = true;
        } else if (opt == "--replace") {
            o.replace = true;
        } else if (std::string* slot = valueSlot(opt, o)) {
            if (i + 1 >= argc) {
                error = opt + " needs a value";
                return false;
            }
            *slot = argv[++i];
        } else {
            error = "unknown option: " + opt;
            return false;
        }
    }
    if (o.out.empty()) {
        error = "OUT, the output file, is missing";
        return false;
    }
    if (o.packages.empty()) {
        error = "at least one --package is needed";
        return false;
    }
    if (o.replace && o.prefix.empty()) {
        error = "--replace goes with --prefix";
        return false;
    }
    return true;
}

} // namespace arcbuild
