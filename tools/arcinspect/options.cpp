// arcinspect's option table: what parsing, --help and the manual page read.
#include <iterator>

#include "tools/common/programs.h"

namespace {

// Describes the program's command line as constant data, which parse in main.cpp passes to
// cli::parseCommandLine through PROGRAM. A row holds the long name, the letter or 0, the name of
// the value or nullptr, the help text and the id that Parsed::handle switches on. The ids of the
// two options without a letter are written out here and must stay equal to IGNORE_DIGEST_ID and
// CODEPAGE_ID, or handle would not recognise them. handle has no case for the rows made by
// quietOption, verboseOption and jobsOption; it leaves run options to cli::takeRunOption.
const cli::Option TABLE[] = {
    {"list", 'l', nullptr,
     "check the file's digest and print it with what the check found, and the\n"
     "file's SHA-256 as sha256sum prints it (the value to compare with a published\n"
     "checksum); then one line per file: its package (index and name), size,\n"
     "date, time and name, and a line of totals. With -v (-lv) also each file's\n"
     "method, compressed size, the share compression saved, the time to the\n"
     "second and its checksum. A digest that does not hold fails the listing",
     'l'},
    {"test", 't', nullptr,
     "check the whole file first: its digest (\"digest OK\", \"digest does not\n"
     "match: ...\" or \"no digest (built without one)\") and its length, a file cut\n"
     "short or added to after it was built being named so (\"truncated: ...\",\n"
     "\"grown: ...\"); then test every file: decode it and check its checksum\n"
     "without writing it anywhere; one verdict per file. A whole file that does\n"
     "not hold fails the test",
     't'},
    {"extract", 'x', "DIR",
     "extract the files below DIR (made when missing): each package into a\n"
     "directory of its own, DIR/INDEX-NAME/ (as DIR/1-MyApp/), or with -p straight\n"
     "into DIR; with the stub's rules: names that would leave DIR are refused,\n"
     "links are not followed (DIR itself may be a link of yours or root's). The\n"
     "digest is checked first. MEMBERs (names or shell patterns, \\ or /, in any\n"
     "case; a directory stands for what is below it) choose the files",
     'x'},
    {"overwrite", 'o', nullptr,
     "with -x: replace files that exist, each only once its new content is whole\n"
     "and checked; otherwise a file is kept when one of its name exists, in\n"
     "whatever case",
     'o'},
    {"ignore-digest", 0, nullptr,
     "with -x: extract what can be read of a file whose digest does not hold\n"
     "(without it, such a file is refused and nothing is written)",
     cli::FIRST_LONG_ID + 7}, // IGNORE_DIGEST_ID of modes.h
    {"codepage", 0, "N",
     "names are stored in OS/2 code page N (850, 437, 852, 866, ... or a name\n"
     "that iconv knows, such as IBM850), as arcbuild --codepage N writes them:\n"
     "show and extract them in this machine's encoding; a name that it cannot\n"
     "hold is shown escaped (\\xHH) and not extracted",
     cli::FIRST_LONG_ID + 8}, // CODEPAGE_ID of modes.h
    {"package", 'p', "INDEX", "only the package with this index", 'p'},
    cli::quietOption("no progress line and no per-file line for files that are fine"),
    cli::verboseOption("more detail; with -l, the columns of unzip -v"),
    cli::jobsOption("with -t and -x: decode on N threads (default: one per processor);\n"
                    "the verdicts and the files are the same for every N"),
};

} // namespace

namespace inspect {

// A const at namespace scope is private to its source file in C++ unless a declaration seen
// earlier says extern, so an included header must keep declaring PROGRAM that way for main.cpp and
// the modes to link to it. std::size takes the number of rows from the table itself, so a new row
// needs no second change here. The usage and exit status texts are plain strings that nothing ties
// to the code: a change to the checks in parse or to what a mode returns has to be repeated in
// them by hand.
const cli::Program PROGRAM = {
    "arcinspect",
    "usage: arcinspect [-l | -t | -x DIR [-o] [--ignore-digest]] [-p INDEX] [-q] [-v] [-j N]\n"
    "                  [--codepage N] [--] ARCHIVE [MEMBER...]\n"
    "       arcinspect --help | --version\n",
    "Opens ARCHIVE (an archive file, or an executable with an archive appended) as the stub\n"
    "does. Without a mode it prints the archive header, the packages and every file header.\n",
    TABLE,
    std::size(TABLE),
    "Exit status: 0 when all went well; 1 when the archive cannot be opened, the file is not\n"
    "whole (its digest does not hold, it is truncated or has grown), or a file is bad or was\n"
    "not extracted (the count is printed), or a MEMBER matches nothing; 2 on a usage error.\n",
};

} // namespace inspect
