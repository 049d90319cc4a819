// arcinspect's option table: what parsing, --help and the manual page read.
#include <iterator>

#include "tools/common/programs.h"

namespace {

const cli::Option TABLE[] = {
    {"list", 'l', nullptr,
     "list the archive's digest (for its author to publish), then the files:\n"
     "package, size, compressed size, method, date, time, name, and a line of totals",
     'l'},
    {"test", 't', nullptr,
     "check the digest of the whole file first (\"digest OK\", \"digest does not\n"
     "match: ...\" or \"no digest (built by another writer)\"), then test every\n"
     "file: decode it and check its checksum without writing it anywhere; one\n"
     "verdict per file. A digest that does not match fails the test",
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
    {"package", 'p', "INDEX", "only the package with this index", 'p'},
    {"quiet", 'q', nullptr, "no progress line and no per-file line for files that are fine", 'q'},
    {"verbose", 'v', nullptr, "more detail", 'v'},
    {"jobs", 'j', "N",
     "with -t and -x: decode on N threads (default: one per processor);\n"
     "the verdicts and the files are the same for every N",
     'j'},
};

} // namespace

namespace inspect {

const cli::Program PROGRAM = {
    "arcinspect",
    "usage: arcinspect [-l | -t | -x DIR [-o] [--ignore-digest]] [-p INDEX] [-q] [-v] [-j N]\n"
    "                  [--] ARCHIVE [MEMBER...]\n"
    "       arcinspect --help | --version\n",
    "Opens ARCHIVE (an archive file, or an executable with an archive appended) as the stub\n"
    "does. Without a mode it prints the archive header, the packages and every file header.\n",
    TABLE,
    std::size(TABLE),
    "Exit status: 0 when all went well; 1 when the archive cannot be opened or a file is bad\n"
    "or was not extracted (the count is printed), or a MEMBER matches nothing; 2 on a usage\n"
    "error.\n",
};

} // namespace inspect
