#include "tools/arcbuild/options.h"

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <string>

#include "tools/common/codepage.h"

namespace arcbuild {

namespace {

enum : int {
    PACKAGE = cli::FIRST_LONG_ID,
    STORED,
    PREFIX,
    REPLACE,
    TARGET_PATH,
    SCRIPT,
    EXT_DATA,
    INFO1,
    INFO2,
    INFO3,
    WERROR,
    NO_DIGEST,
    EXCLUDE,
    EXCLUDE_FROM,
    CODEPAGE,
};

const cli::Option TABLE[] = {
    {"package", 0, "INDEX NAME DIR",
     "a package: its index (-32768 to 32767; 30000 is the installer's),\n"
     "its name (1 to 31 characters) and the directory of its files",
     PACKAGE},
    {"stored", 0, nullptr, "right after a --package: store its files as they are", STORED},
    {"prefix", 0, "EXE", "append the archive to a copy of EXE (the stub)", PREFIX},
    {"replace", 0, nullptr, "strip an archive that EXE carries already, instead of refusing",
     REPLACE},
    {"target-path", 0, "P", "the directory that extraction puts in front of every name",
     TARGET_PATH},
    {"script", 0, "FILE", "the install script (at most 32767 bytes)", SCRIPT},
    {"ext-data", 0, "FILE", "an extended data block, stored as it is", EXT_DATA},
    {"info1", 0, "TEXT", "the archive header's first info text", INFO1},
    {"info2", 0, "TEXT", "the second info text", INFO2},
    {"info3", 0, "TEXT", "the third info text", INFO3},
    {"exclude", 0, "PATTERN",
     "leave out what below a DIR matches PATTERN, as tar does: a shell\n"
     "pattern matched against the path below DIR and its tails (repeatable)",
     EXCLUDE},
    {"exclude-from", 0, "FILE", "read --exclude patterns from FILE, one a line", EXCLUDE_FROM},
    {"dereference", 'L', nullptr, "follow symbolic links to directories as well (a loop refuses)",
     'L'},
    {"codepage", 0, "N",
     "write names in OS/2 code page N (850, 437, 852, 866, ... or a name\n"
     "that iconv knows, such as IBM850), converted from this machine's\n"
     "encoding; a name that N cannot hold refuses",
     CODEPAGE},
    {"quiet", 'q', nullptr, "no progress line and no summary", 'q'},
    {"verbose", 'v', nullptr, "name every file as it is added", 'v'},
    {"jobs", 'j', "N",
     "compress on N threads, 1 to 256 (default: one per processor);\n"
     "the archive is the same bytes for every N",
     'j'},
    {"werror", 0, nullptr, "make every warning a refusal", WERROR},
    {"no-digest", 0, nullptr,
     "leave the digest out: the extended headers' reserved bytes stay zero,\n"
     "for a reader that insists on them",
     NO_DIGEST},
};

std::string addPackage(const char* index, cli::MoreArguments& more, Options& o) {
    PackageArg p;
    const char* name = more.take();
    const char* dir = name ? more.take() : nullptr;
    if (!dir)
        return "--package needs INDEX NAME DIR";
    if (!cli::parsePackageIndex(index, p.index))
        return std::string("package index is not a number from -32768 to 32767: ") + index;
    for (const PackageArg& q : o.packages)
        if (q.index == p.index)
            return "package index " + std::to_string(p.index) + " given twice";
    p.name = name;
    p.dir = dir;
    o.packages.push_back(p);
    return "";
}

// A value given once; a second one would silently replace the first.
std::string setOnce(std::string& slot, const char* value, const char* option) {
    if (!slot.empty())
        return std::string(option) + " given twice";
    if (*value == '\0')
        return std::string(option) + " needs a value that is not empty";
    slot = value;
    return "";
}

std::string handle(int id, const char* value, cli::MoreArguments& more, Options& o) {
    switch (id) {
    case cli::OPERAND:
        if (std::string(value) == "-")
            return cli::dashRefusal("OUT", true);
        if (!o.out.empty())
            return "unexpected argument: " + std::string(value) + " (OUT is " + o.out + ")";
        o.out = value;
        return "";
    case PACKAGE:
        return addPackage(value, more, o);
    case STORED:
        if (o.packages.empty())
            return "--stored must follow a --package";
        if (o.packages.back().stored)
            return "--stored given twice for package " + std::to_string(o.packages.back().index);
        o.packages.back().stored = true;
        return "";
    case PREFIX:
        return setOnce(o.prefix, value, "--prefix");
    case TARGET_PATH:
        return setOnce(o.targetPath, value, "--target-path");
    case SCRIPT:
        return setOnce(o.scriptFile, value, "--script");
    case EXT_DATA:
        return setOnce(o.extDataFile, value, "--ext-data");
    case INFO1:
    case INFO2:
    case INFO3:
        o.infoText[id - INFO1] = value;
        return "";
    case REPLACE:
        o.replace = true;
        return "";
    case WERROR:
        o.werror = true;
        return "";
    case NO_DIGEST:
        o.noDigest = true;
        return "";
    case EXCLUDE:
        if (*value == '\0')
            return "--exclude needs a pattern that is not empty";
        o.excludes.push_back(value);
        return "";
    case EXCLUDE_FROM:
        if (*value == '\0')
            return "--exclude-from needs a file name that is not empty";
        o.excludeFiles.push_back(value);
        return "";
    case CODEPAGE: {
        const std::string problem = codepage::problem(value);
        if (!problem.empty())
            return "--codepage " + std::string(value) + ": " + problem;
        return setOnce(o.codePage, value, "--codepage");
    }
    case 'L':
        o.dereference = true;
        return "";
    case 'q':
        o.quiet = true;
        return "";
    case 'v':
        o.verbose = true;
        return "";
    case 'j':
        return cli::parseJobs(value, o.jobs);
    }
    return "unhandled option";
}

} // namespace

const cli::Program PROGRAM = {
    "arcbuild",
    "usage: arcbuild [OPTION]... OUT --package INDEX NAME DIR [--stored] [--package ...]\n"
    "       arcbuild --help | --version\n",
    "Writes an installation archive to OUT: appended to a copy of EXE when --prefix is given,\n"
    "else a plain archive file. Each --package takes every file below DIR, named relative to\n"
    "it; its files are bzip2-compressed unless --stored follows. INDEX 30000 is the package\n"
    "that holds the installer's own files (tamsel.exe, tsartl.dll, tamsel.hlp, tamsel.tmf,\n"
    "tamsel.ini). The script's lines end in CR LF (bare LF ends are converted, and said so).\n"
    "EXE itself is never modified.\n",
    TABLE,
    std::size(TABLE),
    "What a directory holds: each regular file is stored; a symbolic link to a file is\n"
    "stored as a copy of its target (-v names it). Links to directories, dangling links,\n"
    "FIFOs, sockets, devices and empty directories are skipped, each named in a warning: the\n"
    "archive holds regular files only. Executable bits are not kept (the archive has no\n"
    "field for them; said once per package). A file or directory that cannot be read\n"
    "refuses the build.\n"
    "\n"
    "Before writing, arcbuild refuses what the extractor would refuse or mangle: a name with\n"
    "\":\", a \"..\" component, an absolute name, a path over 255 bytes, two names of a package\n"
    "that differ only in case, an empty package name, a prefix that carries an archive. It\n"
    "warns about names outside ASCII, a package 30000 without tamsel.exe or with an installer\n"
    "older than 0.9.14, and other files in package 30000. OUT is written under a temporary\n"
    "name and renamed when complete, so a refusal or an interrupt leaves nothing behind.\n"
    "\n"
    "The archive carries a SHA-256 digest of the whole file, printed at the end, which the stub\n"
    "and arcinspect -t check. The output depends only on the files' names, contents and times\n"
    "and on the options; with SOURCE_DATE_EPOCH set, later file times are clamped to it.\n"
    "\n"
    "Exit status: 0 when OUT was written, 1 on a refusal or failure, 2 on a usage error.\n",
};

int parseOptions(int argc, char** argv, Options& o) {
    o = Options();
    const int rc = cli::parseCommandLine(PROGRAM, argc, argv,
                                         [&](int id, const char* value, cli::MoreArguments& more) {
                                             return handle(id, value, more, o);
                                         });
    if (rc >= 0)
        return rc;
    if (o.out.empty())
        return cli::usageError(PROGRAM, "OUT, the output file, is missing");
    if (o.packages.empty())
        return cli::usageError(PROGRAM, "at least one --package is needed");
    if (o.replace && o.prefix.empty())
        return cli::usageError(PROGRAM, "--replace goes with --prefix");
    return -1;
}

} // namespace arcbuild
