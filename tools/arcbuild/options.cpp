/*
 * Turns the arcbuild command line into an Options value and holds the help text that goes with it.
 * parseOptions gives the shared parser the option table and a callback, which passes each option
 * or operand to handle; handle stores it or returns a message, and an empty message means success.
 * Conditions that span several arguments, such as --replace needing --prefix, are tested after
 * parsing ends, so those may come in either order. --stored does depend on order, since it acts on
 * the latest package.
 */
#include "tools/arcbuild/options.h"

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <string>

#include "archive/installer.h"
#include "tools/common/codepage.h"
#include "tools/common/names.h"

namespace arcbuild {

namespace {

// Ids for the options without a short letter. They start at FIRST_LONG_ID, while -L uses its own
// character as its id, so the two ranges must not overlap. INFO1, INFO2 and INFO3 must stay
// consecutive and in this order, because handle subtracts INFO1 to get an array index.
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

// An id in this table needs a case in handle or must be one that cli::isRunOption accepts, else
// handle answers "unhandled option". --package names three words, but handle receives just the
// first as its value; addPackage takes the other two itself.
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
    cli::quietOption("no progress line and no summary"),
    cli::verboseOption("name every file as it is added"),
    cli::jobsOption("compress on N threads, 1 to 256 (default: one per processor);\n"
                    "the archive is the same bytes for every N"),
    {"werror", 0, nullptr, "make every warning a refusal", WERROR},
    {"no-digest", 0, nullptr,
     "leave the digest out: the extended headers' reserved bytes stay zero,\n"
     "for a reader that insists on them",
     NO_DIGEST},
};

// Appends the package only after the checks have passed, so a refused one leaves o.packages as it
// was.
std::string addPackage(const char* index, cli::MoreArguments& more, Options& o) {
    PackageArg p;
    const char* name = more.take();
    // DIR is taken only when NAME was there, so the single test of dir below catches either word
    // missing.
    const char* dir = name ? more.take() : nullptr;
    if (!dir)
        return "--package needs INDEX NAME DIR";
    if (!cli::parsePackageIndex(index, p.index))
        return std::string("package index is not a number from -32768 to 32767: ") + index;
    // Compares the parsed numbers, not the words typed. With packages 1 and 30000 already held,
    // another 30000 matches the second entry and is refused; names and directories are not
    // compared here.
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
    // An empty slot stands for "not given yet", so no separate flag is kept.
    if (!slot.empty())
        return std::string(option) + " given twice";
    // An empty value would look the same as an absent option: a later repeat would pass the test
    // above, and an empty --prefix would build a plain archive without a word.
    if (*value == '\0')
        return std::string(option) + " needs a value that is not empty";
    slot = value;
    return "";
}

// Runs once for each option or operand the parser meets. value is read only in the cases whose
// option takes one, and more is used by --package alone.
std::string handle(int id, const char* value, cli::MoreArguments& more, Options& o) {
    switch (id) {
    case cli::OPERAND:
        if (std::string(value) == "-")
            return cli::dashRefusal("OUT", true);
        // A second operand is refused, with the first one named in the message. An empty operand
        // leaves o.out empty, so parseOptions then reports OUT as missing.
        if (!o.out.empty())
            return "unexpected argument: " + std::string(value) + " (OUT is " + o.out + ")";
        o.out = value;
        return "";
    case PACKAGE:
        return addPackage(value, more, o);
    case STORED:
        // The flag goes to the last package in the list, so one must exist. In "--package 1 A a
        // --stored --package 2 B b" only package 1 is stored uncompressed.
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
        // INFO1 gives slot 0 and INFO3 gives slot 2, the last of the three. An empty text is
        // accepted here, unlike the values that go through setOnce.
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
        // Patterns add up in the order given. Those from --exclude-from are kept apart as file
        // names, since the files are not opened during parsing.
        o.excludes.push_back(value);
        return "";
    case EXCLUDE_FROM:
        if (*value == '\0')
            return "--exclude-from needs a file name that is not empty";
        o.excludeFiles.push_back(value);
        return "";
    case CODEPAGE:
        return codepage::takeOption(value, o.codePage);
    case 'L':
        o.dereference = true;
        return "";
    }
    // The quiet, verbose and jobs options share their handling with other programs. o can be
    // passed on because Options derives from cli::RunOptions.
    if (cli::isRunOption(id))
        return cli::takeRunOption(id, value, o);
    // Reached when an id is in the table but has neither a case above nor a place among the run
    // options.
    return "unhandled option";
}

// Built at program start, because the installer's file list comes from a function call. It must
// stay above PROGRAM: objects in one source file are initialised in order of definition, and
// PROGRAM takes a pointer into this string. The string is const and lives as long as the program,
// so that pointer stays valid.
const std::string DESCRIPTION =
    "Writes an installation archive to OUT: appended to a copy of EXE when --prefix is given,\n"
    "else a plain archive file. Each --package takes every file below DIR, named relative to\n"
    "it; its files are bzip2-compressed unless --stored follows. INDEX 30000 is the package\n"
    "that holds the installer's own files:\n  " +
    names::installerFileList(true) +
    ".\n"
    "The script's lines end in CR LF (bare LF ends are converted, and said so).\n"
    "EXE itself is never modified.\n";

} // namespace

// Used for parsing and for the usage errors below. The option count comes from std::size, so a new
// table row needs no second edit here.
const cli::Program PROGRAM = {
    "arcbuild",
    "usage: arcbuild [OPTION]... OUT --package INDEX NAME DIR [--stored] [--package ...]\n"
    "       arcbuild --help | --version\n",
    DESCRIPTION.c_str(),
    TABLE,
    std::size(TABLE),
    "What a directory holds: each regular file is stored; a symbolic link to a file is\n"
    "stored as a copy of its target (-v names it), and with -L a link to a directory as the\n"
    "directory. Other links to directories, dangling links, FIFOs, sockets, devices and empty\n"
    "directories are skipped with one warning for each kind, which gives the count and what\n"
    "to do (-v names each entry). --exclude leaves entries out without a word. OUT and its\n"
    "temporary file are never packed, wherever they lie. Executable bits are not kept (the\n"
    "archive has no field for them; said once per package). A file or directory that cannot\n"
    "be read refuses the build.\n"
    "\n"
    "Before writing, arcbuild refuses, naming each, every name that the extractor would refuse\n"
    "or that OS/2 cannot create: a name with < > : \" | ? * or a control character, a\n"
    "component that ends in a dot or a space or names a device (CON, PRN, AUX, NUL, COM1-COM9,\n"
    "LPT1-LPT9, CLOCK$, KBD$, SCREEN$, POINTER$, MOUSE$, with any extension), a \"..\"\n"
    "component, an absolute name, a path over 255 bytes, two names of a package that differ\n"
    "only in case; and an empty package name, a prefix that carries an archive. It warns about\n"
    "names outside ASCII without --codepage, a package 30000 without one of the installer's\n"
    "files or with an installer older than 0.9.14, other files in package 30000, and file\n"
    "times outside 1970-01-01 00:00:00 to 2038-01-19 03:14:07 UTC, which the archive cannot\n"
    "hold (stored as the nearest end). OUT is written under a temporary name and renamed when\n"
    "complete, so a refusal or an interrupt leaves nothing behind.\n"
    "\n"
    "With --codepage, names are converted from this machine's encoding (its locale's; UTF-8\n"
    "in the C locale) through iconv.\n"
    "\n"
    "The archive carries a SHA-256 digest of the whole file, printed at the end, which the stub\n"
    "and arcinspect -t check. The last line is the file's SHA-256 as sha256sum prints it: the\n"
    "value to publish, which users check with sha256sum -c. The output depends only on the\n"
    "files' names, contents and times and on the options; with SOURCE_DATE_EPOCH set, later\n"
    "file times are clamped to it.\n"
    "\n"
    "Exit status: 0 when OUT was written, 1 on a refusal or failure, 2 on a usage error.\n",
};

int parseOptions(int argc, char** argv, Options& o) {
    // Clears whatever the caller's object held, so repeated calls do not pile up packages or trip
    // the "given twice" checks.
    o = Options();
    const int rc = cli::parseCommandLine(PROGRAM, argc, argv,
                                         [&](int id, const char* value, cli::MoreArguments& more) {
                                             return handle(id, value, more, o);
                                         });
    if (rc >= 0)
        return rc;
    // These checks wait until the whole line is read, because --replace may come before --prefix
    // and OUT may come after the packages.
    if (o.out.empty())
        return cli::usageError(PROGRAM, "OUT, the output file, is missing");
    if (o.packages.empty())
        return cli::usageError(PROGRAM, "at least one --package is needed");
    if (o.replace && o.prefix.empty())
        return cli::usageError(PROGRAM, "--replace goes with --prefix");
    return -1;
}

} // namespace arcbuild
