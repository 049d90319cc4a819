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
#include "tools/common/codepage.h"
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

// The patterns of --exclude and of each --exclude-from file (one a line; empty lines and a
// CR before the line end are dropped); the exit code when a file cannot be read, else -1.
int excludePatterns(const arcbuild::Options& o, std::vector<std::string>& patterns) {
    patterns = o.excludes;
    for (const std::string& file : o.excludeFiles) {
        arcbuild::Bytes bytes;
        const int rc = readInput(file, bytes);
        if (rc >= 0)
            return rc;
        std::string line;
        for (std::size_t i = 0; i <= bytes.size(); ++i) {
            if (i < bytes.size() && bytes[i] != '\n') {
                line += char(bytes[i]);
                continue;
            }
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                patterns.push_back(line);
            line.clear();
        }
    }
    return -1;
}

// What to do about each kind of entry that is not stored as it stands.
struct NoteKind {
    arcbuild::EntryNote::Kind kind;
    const char* plural; // "N <plural>"
    const char* remedy;
};

const NoteKind WARNED[] = {
    {arcbuild::EntryNote::LINK_TO_DIRECTORY, "symbolic links to directories skipped",
     "-L follows them; --exclude leaves them out without a word"},
    {arcbuild::EntryNote::DANGLING_LINK, "dangling symbolic links skipped",
     "mend them, or --exclude them"},
    {arcbuild::EntryNote::SPECIAL, "FIFOs, sockets or devices skipped",
     "the archive holds regular files only; --exclude them"},
    {arcbuild::EntryNote::EMPTY_DIRECTORY, "empty directories skipped",
     "the archive has no entry for a directory; put a file in each, or --exclude them"},
    {arcbuild::EntryNote::TIME_CLAMPED,
     "files with a modification time outside what the archive holds",
     "stored as the nearest end of 1970-01-01 00:00:00 to 2038-01-19 03:14:07 UTC; touch them "
     "to choose another time"},
};

// The notes of the walk: each warned kind is one warning with a count and what to do (-v
// names each entry instead); the rest are notes.
void reportNotes(const arcbuild::Options& o, const std::vector<arcbuild::EntryNote>& notes,
                 std::vector<arcbuild::Finding>& findings) {
    std::size_t excluded = 0;
    for (const arcbuild::EntryNote& n : notes) {
        switch (n.kind) {
        case arcbuild::EntryNote::LINK_COPIED:
            if (o.verbose)
                cli::note(PROGRAM, n.path, n.what);
            break;
        case arcbuild::EntryNote::EXCLUDED:
            ++excluded;
            if (o.verbose)
                cli::note(PROGRAM, n.path, n.what);
            break;
        case arcbuild::EntryNote::OUTPUT:
        case arcbuild::EntryNote::EXECUTABLE_BITS:
            cli::note(PROGRAM, n.path, n.what);
            break;
        default:
            break;
        }
    }
    if (excluded != 0 && !o.verbose && !o.quiet)
        cli::note(PROGRAM, "",
                  std::to_string(excluded) + (excluded == 1 ? " entry" : " entries") +
                      " left out by --exclude (-v names each)");
    for (const NoteKind& k : WARNED) {
        std::vector<const arcbuild::EntryNote*> ofKind;
        for (const arcbuild::EntryNote& n : notes)
            if (n.kind == k.kind)
                ofKind.push_back(&n);
        if (o.verbose || ofKind.size() == 1) {
            for (const arcbuild::EntryNote* n : ofKind)
                findings.push_back({false, n->path, n->what});
        } else if (!ofKind.empty()) {
            findings.push_back({false, "",
                                std::to_string(ofKind.size()) + " " + k.plural + ", the first " +
                                    ofKind.front()->path + ": " + k.remedy + " (-v names each)"});
        }
    }
}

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
    if (!o.extDataFile.empty()) {
        const int rc = readInput(o.extDataFile, recipe.extendedData);
        if (rc >= 0)
            return rc;
    }
    arcbuild::WalkRules rules;
    const int rc = excludePatterns(o, rules.excludes);
    if (rc >= 0)
        return rc;
    rules.dereference = o.dereference;
    rules.output = o.out;
    rules.threads = o.jobs ? o.jobs : workpool::processorCount();
    std::vector<arcbuild::EntryNote> notes;
    for (const arcbuild::PackageArg& p : o.packages) {
        arcbuild::PackageSpec pack;
        std::string error;
        const std::int16_t method = p.stored ? arcbuild::METHOD_STORED : arcbuild::METHOD_BZIP2;
        if (!arcbuild::packageFromDirectory(p.dir, p.index, p.name, method, rules, pack, &error,
                                            &notes))
            return cli::fail(PROGRAM, "", error);
        recipe.packages.push_back(std::move(pack));
        dirs.push_back(p.dir);
    }
    reportNotes(o, notes, skipped);
    return -1;
}

// Converts the names and texts of the recipe to the code page; what it cannot hold is refused
// by name.
void convertNames(const arcbuild::Options& o, arcbuild::ArchiveSpec& recipe,
                  std::vector<arcbuild::Finding>& findings) {
    codepage::Converter to;
    std::string reason;
    if (!to.open(o.codePage, codepage::Converter::TO_CODE_PAGE, reason)) {
        findings.push_back({true, "--codepage " + o.codePage, reason});
        return;
    }
    const auto convert = [&](std::string& text, const std::string& subject) {
        std::string out, problem;
        if (to.convert(text, out, problem)) {
            text.swap(out);
            return true;
        }
        findings.push_back({true, subject, problem});
        return false;
    };
    convert(recipe.targetPath, "--target-path");
    convert(recipe.infoText1, "--info1");
    convert(recipe.infoText2, "--info2");
    convert(recipe.infoText3, "--info3");
    for (arcbuild::PackageSpec& pack : recipe.packages) {
        const std::string where = "package " + std::to_string(pack.index);
        convert(pack.name, where + " name");
        // A file refused here takes no part in the checks, which compare converted names.
        std::vector<arcbuild::FileSpec> converted;
        for (arcbuild::FileSpec& file : pack.files) {
            const std::string host = file.name;
            if (!convert(file.name, host + " (" + where + ")"))
                continue;
            if (file.name != host)
                file.shownName = host;
            converted.push_back(std::move(file));
        }
        pack.files.swap(converted);
    }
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
        p.line.clear();
        std::printf("  package %d: %s (%s)\n", int(pack.index), printableText(file.name).c_str(),
                    cli::byteCount(arcbuild::dataSize(file)).c_str());
        std::fflush(stdout);
    }
    if (p.line.due())
        p.line.show("package " + std::to_string(pack.index) + " " + pack.name + ": " +
                    cli::byteCount(done) + " of " + cli::byteCount(p.total));
}

// "<hex>  <file>" as sha256sum prints it: a name with a backslash or a line end is escaped,
// with a backslash in front of the line.
std::string sha256sumLine(const std::string& hex, const std::string& file) {
    std::string name;
    bool escaped = false;
    for (char c : file) {
        if (c == '\\' || c == '\n') {
            name += c == '\\' ? "\\\\" : "\\n";
            escaped = true;
        } else {
            name += c;
        }
    }
    return (escaped ? "\\" : "") + hex + "  " + name;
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
    int rc = makeRecipe(o, recipe, dirs, findings);
    if (rc >= 0)
        return rc;
    // The checks see the names as the archive holds them, converted to the code page; their
    // messages show them as this machine spells them.
    if (!o.codePage.empty())
        convertNames(o, recipe, findings);
    for (arcbuild::Finding& f : arcbuild::checkRecipe(recipe, dirs, o.codePage))
        findings.push_back(std::move(f));
    rc = report(o, findings);
    if (rc >= 0)
        return rc;

    Progress progress{cli::ProgressLine(!o.quiet), o.verbose, 0};
    std::size_t files = 0;
    for (const arcbuild::PackageSpec& p : recipe.packages) {
        files += p.files.size();
        for (const arcbuild::FileSpec& f : p.files)
            progress.total += arcbuild::dataSize(f);
    }
    recipe.progress = onProgress;
    recipe.progressUser = &progress;
    recipe.jobs = o.jobs ? o.jobs : workpool::processorCount();
    // The archive is built straight into the temporary file, a piece at a time.
    arcbuild::Layout layout;
    std::string error;
    bool buildFailed = false;
    std::uint8_t digest[TSDIGEST_SIZE];
    std::string checksum;
    const bool written = arcbuild::writeAtomically(
        o.out, outputMode(o),
        [&](int fd, std::string& why) {
            // The digest is a pass over the finished file, which it then carries in both
            // extended headers; --no-digest leaves their reserved bytes zero.
            buildFailed = !arcbuild::buildTo(fd, recipe, prefix, &layout, &why) ||
                          (!o.noDigest && !arcbuild::sealDigest(fd, digest, &why)) ||
                          (!o.quiet && !arcbuild::fileSha256(fd, checksum, &why));
            return !buildFailed;
        },
        error);
    progress.line.clear();
    if (!written)
        return cli::fail(PROGRAM, o.out, buildFailed ? "not written: " + error : error);
    if (!o.quiet) {
        std::printf("%s: %zu package(s), %zu file(s), %u bytes\n", o.out.c_str(),
                    recipe.packages.size(), files, unsigned(layout.length));
        char hex[TSDIGEST_HEX_SIZE];
        if (!o.noDigest)
            tsDigestHex(digest, hex);
        std::printf("digest: %s (embedded; the stub and arcinspect -t check it)\n",
                    o.noDigest ? "none (--no-digest)" : hex);
        // The line sha256sum prints, which an author publishes and sha256sum -c checks.
        std::printf("%s\n", sha256sumLine(checksum, o.out).c_str());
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
