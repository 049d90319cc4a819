// arcinspect: looks into an installation archive as the stub sees it. Without a mode it dumps
// the header, packages and files; -l lists, -t tests every file without writing it, -x
// extracts into a directory.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/arcinspect/catalogue.h"
#include "tools/arcinspect/diagnose.h"
#include "tools/arcinspect/modes.h"
#include "tools/common/cli.h"

namespace inspect {
const cli::Program PROGRAM = {
    "arcinspect",
    "usage: arcinspect [-l | -t | -x DIR [-o]] [-p INDEX] [-q] [-v] [--] ARCHIVE\n"
    "       arcinspect --help | --version\n",
    "Opens ARCHIVE (an archive file, or an executable with an archive appended) as the stub\n"
    "does. Without a mode it prints the archive header, the packages and every file header.\n"
    "\n"
    "  -l        list the files: package, size, compressed size, method, date, time, name,\n"
    "            and a line of totals\n"
    "  -t        test every file: decode it and check its checksum without writing it\n"
    "            anywhere; one verdict per file\n"
    "  -x DIR    extract the files into DIR (made when missing), with the same rules as the\n"
    "            stub: names that would leave DIR are refused, links are not followed\n"
    "  -o        with -x: overwrite files that exist (they are left alone otherwise)\n"
    "  -p INDEX  only the package with this index\n"
    "  -q        no progress line and no per-file line for files that are fine\n"
    "  -v        more detail\n"
    "\n"
    "Exit status: 0 when all went well; 1 when the archive cannot be opened or a file is bad\n"
    "or was not extracted (the count is printed); 2 on a usage error.\n",
};
} // namespace inspect

namespace {

using inspect::PROGRAM;

bool parseIndex(const char* text, std::int16_t& out) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < -32768 || v > 32767)
        return false;
    out = static_cast<std::int16_t>(v);
    return true;
}

// Parses argv into o: -1 to go on, else the exit code.
int parse(int argc, char** argv, inspect::Options& o) {
    bool modeGiven = false, endOfOptions = false;
    auto setMode = [&](inspect::Mode m) {
        if (modeGiven && o.mode != m)
            return false;
        o.mode = m;
        modeGiven = true;
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (endOfOptions || a.size() < 2 || a[0] != '-') {
            if (!o.archive.empty())
                return cli::usageError(PROGRAM, "only one ARCHIVE may be given");
            o.archive = a;
            continue;
        }
        const int standard = cli::standardOption(PROGRAM, argv[i]);
        if (standard >= 0)
            return standard;
        if (a == "--") {
            endOfOptions = true;
        } else if (a == "-l" || a == "-t") {
            if (!setMode(a == "-l" ? inspect::Mode::LIST : inspect::Mode::TEST))
                return cli::usageError(PROGRAM, "-l, -t and -x exclude each other");
        } else if (a == "-x" || a == "-p") {
            if (i + 1 >= argc)
                return cli::usageError(PROGRAM, a + " needs a value");
            const char* value = argv[++i];
            if (a == "-x") {
                if (!setMode(inspect::Mode::EXTRACT))
                    return cli::usageError(PROGRAM, "-l, -t and -x exclude each other");
                o.dir = value;
            } else {
                if (!parseIndex(value, o.package))
                    return cli::usageError(PROGRAM, std::string("not a package index: ") + value);
                o.onePackage = true;
            }
        } else if (a == "-o") {
            o.overwrite = true;
        } else if (a == "-q") {
            o.quiet = true;
        } else if (a == "-v") {
            o.verbose = true;
        } else {
            return cli::usageError(PROGRAM, "unknown option: " + a);
        }
    }
    if (o.archive.empty())
        return cli::usageError(PROGRAM, "ARCHIVE is missing");
    if (o.overwrite && o.mode != inspect::Mode::EXTRACT)
        return cli::usageError(PROGRAM, "-o goes with -x");
    if (o.mode == inspect::Mode::EXTRACT && o.dir.empty())
        return cli::usageError(PROGRAM, "-x needs a directory");
    return -1;
}

int run(const inspect::Options& o) {
    TSArchive archive;
    const std::int32_t status = archive.open(o.archive.c_str());
    if (status != TSARC_OK) {
        archive.close();
        return cli::fail(PROGRAM, o.archive, inspect::openFailure(o.archive, status));
    }
    if (o.onePackage) {
        bool found = false;
        inspect::forEachPackage(
            archive, [&](const TSPackHeader& p) { found = found || p.index == o.package; });
        if (!found) {
            archive.close();
            return cli::fail(PROGRAM, o.archive, "no package " + std::to_string(o.package));
        }
    }
    int rc = cli::EXIT_OK;
    switch (o.mode) {
    case inspect::Mode::DUMP:
        rc = inspect::dumpArchive(archive, o);
        break;
    case inspect::Mode::LIST:
        rc = inspect::listArchive(archive, o);
        break;
    case inspect::Mode::TEST:
        rc = inspect::testArchive(archive, o);
        break;
    case inspect::Mode::EXTRACT:
        rc = inspect::extractArchive(archive, o);
        break;
    }
    archive.close();
    return rc;
}

} // namespace

int main(int argc, char** argv) {
    inspect::Options o;
    const int rc = parse(argc, argv, o);
    return rc >= 0 ? rc : run(o);
}
