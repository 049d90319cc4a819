// arcinspect's option table: what parsing, --help and the manual page read.
#include <iterator>

#include "tools/common/programs.h"

namespace {

// The last field of each row is the id that Parsed::handle in main.cpp switches on, here the same
// as the short letter; a new row needs a case there. A null third field marks an option without an
// argument; otherwise it is the placeholder shown for the value.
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
     "links are not followed",
     'x'},
    {"overwrite", 'o', nullptr,
     "with -x: replace files that exist; otherwise a file is kept when one of its\n"
     "name exists, in whatever case",
     'o'},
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

// A const object at namespace scope is private to its source file unless a declaration seen
// earlier says extern, so the include that declares PROGRAM must stay. The usage text must end in
// a newline, because usageError prints its "Try ..." sentence straight after it. std::size takes
// the count from TABLE, so added rows are counted without a change here.
const cli::Program PROGRAM = {
    "arcinspect",
    "usage: arcinspect [-l | -t | -x DIR [-o]] [-p INDEX] [-q] [-v] [-j N] [--] ARCHIVE\n"
    "       arcinspect --help | --version\n",
    "Opens ARCHIVE (an archive file, or an executable with an archive appended) as the stub\n"
    "does. Without a mode it prints the archive header, the packages and every file header.\n",
    TABLE,
    std::size(TABLE),
    "Exit status: 0 when all went well; 1 when the archive cannot be opened or a file is bad\n"
    "or was not extracted (the count is printed); 2 on a usage error.\n",
};

} // namespace inspect
