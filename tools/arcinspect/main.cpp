// arcinspect: looks into an installation archive as the stub sees it. Without a mode it dumps
// the header, packages and files; -l lists, -t tests every file without writing it, -x
// extracts into a directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/arcinspect/catalogue.h"
#include "tools/arcinspect/diagnose.h"
#include "tools/arcinspect/modes.h"
#include "tools/arcinspect/testmode.h"
#include "tools/common/cli.h"
#include "tools/common/codepage.h"
#include "tools/common/options.h"

namespace {

using inspect::PROGRAM;

// Turns the command line into inspect::Options and runs one mode on the opened archive. parse
// sends each option and operand through Parsed::handle, then checks the combinations that a single
// option cannot judge; a result of 0 or more ends the program with that code. Otherwise run checks
// the input and the -x directory, sets the code page, opens the archive and switches on the mode,
// whose result becomes the exit code. Each return of run after the attempt to open closes the
// archive first, and a new one must do so too.
struct Parsed {
    inspect::Options& o;
    bool modeGiven = false;

    // Gives "" when the mode is accepted, else the error text, as handle does. Giving -l twice
    // passes, while -l then -t is refused because LIST is already set. modeGiven is needed since
    // o.mode starts as DUMP, which would make the first letter look like a clash.
    std::string mode(inspect::Mode m) {
        if (modeGiven && o.mode != m)
            return "-l, -t and -x exclude each other";
        o.mode = m;
        modeGiven = true;
        return "";
    }

    std::string handle(int id, const char* value) {
        switch (id) {
        case cli::OPERAND:
            if (std::string(value) == "-")
                return cli::dashRefusal("ARCHIVE");
            // The first operand is the archive and later ones are members. Whether members are
            // allowed depends on a mode that may still follow, so parse judges that at the end. An
            // empty operand leaves o.archive empty, so the next one takes its place.
            if (!o.archive.empty()) {
                o.members.push_back(value); // -x's MEMBER operands
                return "";
            }
            o.archive = value;
            return "";
        case inspect::IGNORE_DIGEST_ID:
            o.ignoreDigest = true;
            return "";
        case inspect::CODEPAGE_ID:
            return codepage::takeOption(value, o.codePage);
        case 'l':
            return mode(inspect::Mode::LIST);
        case 't':
            return mode(inspect::Mode::TEST);
        case 'x':
            if (std::string(value) == "-" || *value == '\0')
                return "-x needs the directory to extract into";
            // An empty o.dir means that -x has not been seen, which is why an empty value is
            // refused above. The same DIR twice passes, but the texts are compared, so "out" and
            // "out/" differ.
            if (!o.dir.empty() && o.dir != value)
                return "-x given twice";
            o.dir = value;
            return mode(inspect::Mode::EXTRACT);
        case 'p':
            if (!cli::parsePackageIndex(value, o.package))
                return std::string("not a package index: ") + value;
            // run and wanted look at this flag and not at the index, so the default 0 in o.package
            // selects nothing by itself.
            o.onePackage = true;
            return "";
        case 'o':
            o.overwrite = true;
            return "";
        }
        if (cli::isRunOption(id))
            return cli::takeRunOption(id, value, o);
        return "unhandled option";
    }
};

// Parses argv into o: -1 to go on, else the exit code.
int parse(int argc, char** argv, inspect::Options& o) {
    Parsed p{o};
    const int rc = cli::parseCommandLine(
        PROGRAM, argc, argv,
        [&](int id, const char* value, cli::MoreArguments&) { return p.handle(id, value); });
    if (rc >= 0)
        return rc;
    // These checks wait for the whole command line, since -o may stand before -x. In "-x a.dat"
    // the name is taken as DIR and no archive is left, hence the longer message.
    if (o.archive.empty())
        return cli::usageError(PROGRAM, o.mode == inspect::Mode::EXTRACT
                                            ? "ARCHIVE is missing (-x takes the directory to "
                                              "extract into: -x DIR ARCHIVE)"
                                            : "ARCHIVE is missing");
    if (!o.members.empty() && o.mode != inspect::Mode::EXTRACT)
        return cli::usageError(PROGRAM, "only one ARCHIVE may be given (MEMBER names go with -x)");
    if (o.overwrite && o.mode != inspect::Mode::EXTRACT)
        return cli::usageError(PROGRAM, "-o goes with -x");
    if (o.ignoreDigest && o.mode != inspect::Mode::EXTRACT)
        return cli::usageError(PROGRAM, "--ignore-digest goes with -x");
    return -1;
}

// Why DIR cannot take the extracted files, or "" (a missing DIR is made later).
std::string extractDirectoryProblem(const std::string& dir) {
    struct stat st;
    // stat follows links, so a link to a directory passes as one.
    if (stat(dir.c_str(), &st) != 0)
        return errno == ENOENT ? "" : cli::withHostError("cannot be used", errno);
    if (!S_ISDIR(st.st_mode))
        return "is not a directory (it is " + cli::fileKind(st.st_mode) + ")";
    // Creating entries in a directory takes both write and search permission.
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        return cli::withHostError("cannot be written", errno);
    return "";
}

int run(const inspect::Options& o) {
    const std::string problem = cli::inputProblem(o.archive);
    if (!problem.empty())
        return cli::fail(PROGRAM, o.archive, problem);
    if (o.mode == inspect::Mode::EXTRACT) {
        const std::string why = extractDirectoryProblem(o.dir);
        if (!why.empty())
            return cli::fail(PROGRAM, o.dir, why);
    }
    std::string reason;
    if (!o.codePage.empty() && !inspect::useCodePage(o.codePage, reason))
        return cli::fail(PROGRAM, "--codepage " + o.codePage, reason);
    TSArchive archive;
    const std::int32_t status = archive.open(o.archive.c_str());
    if (status != TSARC_OK) {
        // A damaged file that the digest can tell of, though it does not open; no line for a
        // file that has none.
        if (o.mode == inspect::Mode::TEST && archive.archiveHandle != 0) {
            // The copy is quiet, so testDigest prints only a digest that does not hold. Its result
            // is dropped because the failed open already decides the exit code.
            inspect::Options onlyBad = o;
            onlyBad.quiet = true;
            inspect::testDigest(archive, onlyBad);
            std::fflush(stdout);
        }
        const std::string why = inspect::openFailure(archive, o.archive, status, o.verbose);
        archive.close();
        return cli::fail(PROGRAM, o.archive, why);
    }
    if (o.onePackage) {
        // Without this check an unknown index would match no package, and -t could end with "No
        // errors in 0 files" and success.
        if (!tsFindPackage(archive, o.package)) {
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
    return rc >= 0 ? rc : cli::guarded(PROGRAM, [&] { return run(o); });
}
