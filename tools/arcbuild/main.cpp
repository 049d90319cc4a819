// arcbuild: the package author's tool. Builds an installation archive from directories, as a
// plain archive file or appended to a copy of the stub executable. Everything is checked
// before anything is written.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/printable.h"
#include "tools/arcbuild/arcbuild.h"
#include "tools/arcbuild/checks.h"
#include "tools/arcbuild/filedata.h"
#include "tools/arcbuild/options.h"
#include "tools/arcbuild/output.h"
#include "tools/arcbuild/prefix.h"
#include "tools/arcbuild/seal.h"
#include "tools/common/cli.h"
#include "tools/common/unfinished.h"

namespace fs = std::filesystem;

namespace {

using arcbuild::PROGRAM;

// True when out names the prefix file itself (writing it would replace the executable).
bool sameFile(const std::string& a, const std::string& b) {
    // An output that does not exist yet cannot be the prefix, so existence is tested first.
    // equivalent compares the files themselves, not the spelling of the paths, so a link to the
    // prefix counts as the prefix too. An error from either call counts as "not the same".
    std::error_code ec;
    return fs::exists(a, ec) && fs::equivalent(a, b, ec);
}

// Reads the whole file named by an option; the exit code when it cannot, else -1.
int readInput(const std::string& path, arcbuild::Bytes& out) {
    std::string reason;
    return arcbuild::readFile(path, out, &reason) ? -1 : cli::fail(PROGRAM, path, reason);
}

// The prefix executable, with an archive it carries stripped when --replace asks for it.
int readPrefix(const arcbuild::Options& o, arcbuild::Bytes& prefix) {
    // Tested before the prefix is read, so this mistake is reported without loading the
    // executable.
    if (sameFile(o.out, o.prefix))
        return cli::fail(PROGRAM, o.out, "the output must not be the prefix executable itself");
    const int rc = readInput(o.prefix, prefix);
    if (rc >= 0)
        return rc;
    const std::int64_t carried = arcbuild::carriedArchive(o.prefix, prefix);
    if (carried >= 0) {
        if (!o.replace)
            return cli::fail(PROGRAM, o.prefix,
                             "carries an archive already (at offset " + std::to_string(carried) +
                                 "); the new one would hide it. --replace strips it first");
        // carried is the offset at which the archive begins, so the cut keeps just the bytes in
        // front of it: with 4096, the first 4096 bytes remain.
        prefix.resize(std::size_t(carried));
        if (!o.quiet)
            std::fprintf(stderr, "arcbuild: %s: the archive it carries is left out\n",
                         o.prefix.c_str());
    }
    // An archive found at offset 0 leaves nothing after the cut; the message tells that case from
    // a file that was empty to begin with.
    if (prefix.empty())
        return cli::fail(PROGRAM, o.prefix,
                         carried >= 0 ? "is nothing but an archive" : "is empty");
    return -1;
}

// Fills the recipe from the options and returns -1, or the exit code of the first input that
// fails. dirs grows in step with recipe.packages, so dirs[i] is the directory package i was read
// from. Skipped entries are not printed here but handed back as findings, for report to print and
// count.
int makeRecipe(const arcbuild::Options& o, arcbuild::ArchiveSpec& recipe,
               std::vector<std::string>& dirs, std::vector<arcbuild::Finding>& skipped) {
    recipe.targetPath = o.targetPath;
    recipe.infoText1 = o.infoText[0];
    recipe.infoText2 = o.infoText[1];
    recipe.infoText3 = o.infoText[2];
    arcbuild::Bytes bytes;
    if (!o.scriptFile.empty()) {
        const int rc = readInput(o.scriptFile, bytes);
        if (rc >= 0)
            return rc;
        recipe.script.assign(bytes.begin(), bytes.end());
        // The installer reads its script by CR LF lines.
        if (arcbuild::convertLineEnds(recipe.script))
            std::fprintf(stderr, "arcbuild: %s: bare LF line ends converted to CR LF\n",
                         o.scriptFile.c_str());
    }
    // Unlike the script, these bytes go into the recipe as they were read, without any conversion
    // of line ends.
    if (!o.extDataFile.empty()) {
        const int rc = readInput(o.extDataFile, recipe.extendedData);
        if (rc >= 0)
            return rc;
    }
    for (const arcbuild::PackageArg& p : o.packages) {
        arcbuild::PackageSpec pack;
        std::string error;
        std::vector<arcbuild::EntryNote> notes;
        const std::int16_t method = p.stored ? arcbuild::METHOD_STORED : arcbuild::METHOD_BZIP2;
        // The error text already says what it is about, so the subject is left empty.
        if (!arcbuild::packageFromDirectory(p.dir, p.index, p.name, method, pack, &error, &notes))
            return cli::fail(PROGRAM, "", error);
        for (const arcbuild::EntryNote& n : notes) {
            switch (n.kind) {
            case arcbuild::EntryNote::LINK_COPIED:
                // A copied link loses no data, so it is mentioned only on request and is not a
                // warning.
                if (o.verbose)
                    cli::note(PROGRAM, n.path, n.what);
                break;
            case arcbuild::EntryNote::SKIPPED:
                // false makes this a warning rather than a refusal: the build goes on unless
                // --werror is given.
                skipped.push_back({false, n.path, n.what});
                break;
            case arcbuild::EntryNote::EXECUTABLE_BITS:
                // Printed at once and never counted, so lost executable bits do not stop a build
                // under --werror.
                cli::note(PROGRAM, n.path, n.what);
                break;
            }
        }
        recipe.packages.push_back(std::move(pack));
        dirs.push_back(p.dir);
    }
    return -1;
}

// Prints what the checks found; the exit code when the build must not go on, else -1.
int report(const arcbuild::Options& o, const std::vector<arcbuild::Finding>& findings) {
    // All findings are printed before the decision, so one run shows every problem. Refusals are
    // judged first: 2 refusals and 3 warnings end with "not written: 2 refused", with or without
    // --werror.
    int refusals = 0, warnings = 0;
    for (const arcbuild::Finding& f : findings) {
        if (f.refusal) {
            cli::fail(PROGRAM, f.subject, f.reason);
            ++refusals;
        } else {
            cli::warn(PROGRAM, f.subject, f.reason);
            ++warnings;
        }
    }
    if (refusals != 0)
        return cli::fail(PROGRAM, o.out, "not written: " + std::to_string(refusals) + " refused");
    if (warnings != 0 && o.werror)
        return cli::fail(PROGRAM, o.out,
                         "not written: " + std::to_string(warnings) + " warning(s) with --werror");
    return -1;
}

// The state onProgress works on. build owns it and passes its address through recipe.progressUser,
// so it must outlive the call of buildTo.
struct Progress {
    cli::ProgressLine line;
    bool verbose;
    std::uint64_t total;
};

void onProgress(const arcbuild::PackageSpec& pack, const arcbuild::FileSpec& file,
                std::uint64_t done, void* user) {
    Progress& p = *static_cast<Progress*>(user);
    if (p.verbose) {
        // The progress line is taken away before the file's own line is printed, and shown again
        // below. The flush puts that line out before the new progress line even when stdout is
        // buffered.
        p.line.clear();
        std::printf("  package %d: %s (%s)\n", int(pack.index), printableText(file.name).c_str(),
                    cli::byteCount(arcbuild::dataSize(file)).c_str());
        std::fflush(stdout);
    }
    p.line.show("package " + std::to_string(pack.index) + " " + pack.name + ": " +
                cli::byteCount(done) + " of " + cli::byteCount(p.total));
}

mode_t outputMode(const arcbuild::Options& o) {
    // The result is as runnable as the executable it was made from.
    struct stat st;
    // The set-user-ID and set-group-ID bits are not passed on to the new file: a prefix of mode
    // 04755 gives 0755. If the prefix cannot be examined, the mode of a plain archive is used.
    if (!o.prefix.empty() && stat(o.prefix.c_str(), &st) == 0)
        return st.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID);
    // The mask can only be read by setting it, so it is put back at once. It belongs to the whole
    // process; build calls this before buildTo runs. A mask of 022 gives 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Runs the build in stages: read the inputs, check them, then write. Each stage hands back an exit
// code to stop, or -1 to go on, and nothing is written to the output before report has let the
// recipe pass.
int build(const arcbuild::Options& o) {
    const std::string problem = cli::outputProblem(o.out);
    if (!problem.empty())
        return cli::fail(PROGRAM, o.out, problem);
    unfinished::removeOnSignal();
    arcbuild::Bytes prefix;
    if (!o.prefix.empty()) {
        const int rc = readPrefix(o, prefix);
        if (rc >= 0)
            return rc;
    }
    arcbuild::ArchiveSpec recipe;
    std::vector<std::string> dirs;
    std::vector<arcbuild::Finding> findings;
    // findings receives the skipped entries first and the results of checkRecipe after them, so a
    // single report covers both and --werror counts them together.
    int rc = makeRecipe(o, recipe, dirs, findings);
    if (rc >= 0)
        return rc;
    for (arcbuild::Finding& f : arcbuild::checkRecipe(recipe, dirs))
        findings.push_back(std::move(f));
    rc = report(o, findings);
    if (rc >= 0)
        return rc;

    // total is summed up before the build starts, because onProgress shows the bytes done as a
    // part of it.
    Progress progress{cli::ProgressLine(!o.quiet), o.verbose, 0};
    std::size_t files = 0;
    for (const arcbuild::PackageSpec& p : recipe.packages) {
        files += p.files.size();
        for (const arcbuild::FileSpec& f : p.files)
            progress.total += arcbuild::dataSize(f);
    }
    recipe.progress = onProgress;
    recipe.progressUser = &progress;
    // A job count of 0 stands for one worker per processor.
    recipe.jobs = o.jobs ? o.jobs : workpool::processorCount();
    // The archive is built straight into the temporary file, a piece at a time.
    arcbuild::Layout layout;
    std::string error;
    bool buildFailed = false;
    std::uint8_t digest[TSDIGEST_SIZE];
    // The digest is sealed only after buildTo has succeeded. buildFailed tells a failure in the
    // callback, which gets "not written: " put before its reason, from a failure of
    // writeAtomically itself, whose reason is printed as it stands.
    const bool written = arcbuild::writeAtomically(
        o.out, outputMode(o),
        [&](int fd, std::string& why) {
            // The digest is a pass over the finished file, which it then carries in both
            // extended headers; --no-digest leaves their reserved bytes zero.
            buildFailed = !arcbuild::buildTo(fd, recipe, prefix, &layout, &why) ||
                          (!o.noDigest && !arcbuild::sealDigest(fd, digest, &why));
            return !buildFailed;
        },
        error);
    // Cleared on success and failure alike, so that neither the error nor the summary lands on the
    // progress line.
    progress.line.clear();
    if (!written)
        return cli::fail(PROGRAM, o.out, buildFailed ? "not written: " + error : error);
    if (!o.quiet) {
        std::printf("%s: %zu package(s), %zu file(s), %u bytes\n", o.out.c_str(),
                    recipe.packages.size(), files, unsigned(layout.length));
        // Filled only when a digest was sealed; with --no-digest both hex and digest stay unset
        // and must not be read.
        char hex[TSDIGEST_HEX_SIZE];
        if (!o.noDigest)
            tsDigestHex(digest, hex);
        std::printf("digest: %s\n", o.noDigest ? "none (--no-digest)" : hex);
    }
    return cli::EXIT_OK;
}

} // namespace

int main(int argc, char** argv) {
    arcbuild::Options o;
    const int rc = arcbuild::parseOptions(argc, argv, o);
    // A code of 0 or more from parseOptions ends the program here; only a negative one lets the
    // build run.
    return rc >= 0 ? rc : cli::guarded(PROGRAM, [&] { return build(o); });
}
