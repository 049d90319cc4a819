// -x DIR: extracts every package into a directory of its own below DIR (DIR/1-MyApp/), or the
// one that -p names straight into DIR, through the reader's pipeline and its disk sink, with
// the stub's rules: the name rule of the archive's target path, files and their directories
// made through the calls that never follow a link below DIR, a file that fails removed again,
// and a package stopped where the stub stops it. DIR is opened once, a link on its way followed
// only when it is the user's or root's, and everything below it is reached from that handle.
// The digest is checked before anything is written. An existing file, whatever the case of its
// name, is left alone unless -o is given, and with -o replaced only by a whole file. MEMBERs
// choose the files by name or shell pattern.
#include <fnmatch.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "archive/digest.h"
#include "archive/disksink.h"
#include "platform/rtfile.h"
#include "tools/arcinspect/catalogue.h"
#include "tools/arcinspect/modes.h"
#include "tools/arcinspect/testmode.h"
#include "tools/arcinspect/whole.h"
#include "tools/common/names.h"
#include "tools/common/parallelwalk.h"
#include "tools/common/unfinished.h"

namespace inspect {

namespace {

// The host path of name below root, with either separator.
std::string hostPath(const std::string& root, const std::string& name) {
    std::string path = root + name;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

// "1 file", "2 files".
std::string files(int n) {
    return std::to_string(n) + (n == 1 ? " file" : " files");
}

// The disk sink below a package's directory, keeping existing files unless -o is given, and
// replacing them with whole files only when it is.
class ExtractSink : public TSDiskSink {
  public:
    // dir: the open DIR, root its path as messages name it (up to and including its last
    // separator); below: the package's directory in it ("" for DIR itself).
    ExtractSink(const TSArchive& archive, int dir, const std::string& root,
                const std::string& below, bool overwrite, Verdicts& verdicts)
        : TSDiskSink(archive.header.targetPath, dir, below.c_str(),
                     overwrite ? TSExisting::REPLACE_WHOLE : TSExisting::KEEP),
          root(root), shown(below.empty() ? root : root + below + '/'), verdicts(verdicts) {}

    // The file being written is removed when a signal ends the program; the signals wait
    // while it is made and handed over, and while it is closed.
    TSOutcome open(const TSFileHeader& header, bool again) override {
        unfinished::SignalsHeld held;
        refusedLink.clear();
        errno = 0;
        const TSOutcome o = TSDiskSink::open(header, again);
        verdicts.createError = errno;
        if (o == TSOutcome::OPEN_FAILED && errno == ELOOP) {
            const char* dir = failedDirectory();
            refusedLink = *dir ? hostPath(root, dir) : hostPath(shown, fileName());
        }
        if (o == TSOutcome::COMPLETE)
            unfinished::begin(hostPath(shown, writtenName()));
        return o;
    }
    void close(const TSFileHeader& header, TSOutcome outcome) override {
        unfinished::SignalsHeld held;
        TSDiskSink::close(header, outcome);
        unfinished::end(false);
    }

    // The link that the latest open refused to follow, or "".
    std::string refusedLink;

  private:
    const std::string root;
    const std::string shown; // the package's directory
    Verdicts& verdicts;
};

// The MEMBER operands: names and shell patterns, with either separator and without regard to
// case, as OS/2 matches names. A pattern that matches a leading directory of a name takes
// everything below it, as tar does.
class Members {
  public:
    explicit Members(const std::vector<std::string>& given) {
        for (const std::string& g : given)
            patterns.push_back(folded(g));
        used.assign(patterns.size(), false);
    }

    // Whether take would take name; changes nothing, so that any thread may ask.
    bool mayTake(const std::string& name) const {
        if (patterns.empty())
            return true;
        const std::string n = folded(name);
        for (const std::string& pattern : patterns)
            if (matches(pattern, n))
                return true;
        return false;
    }

    // True when every file is wanted or one of the patterns takes name.
    bool take(const std::string& name) {
        if (patterns.empty())
            return true;
        const std::string n = folded(name);
        bool taken = false;
        for (std::size_t i = 0; i < patterns.size(); ++i)
            if (matches(patterns[i], n))
                taken = used[i] = true;
        return taken;
    }

    // The indexes of the patterns that took nothing.
    std::vector<std::size_t> unused() const {
        std::vector<std::size_t> left;
        for (std::size_t i = 0; i < used.size(); ++i)
            if (!used[i])
                left.push_back(i);
        return left;
    }

  private:
    static std::string folded(const std::string& text) {
        std::string f = text;
        for (char& c : f) {
            if (c == '\\')
                c = '/';
            else if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        while (f.size() > 1 && f.back() == '/')
            f.pop_back();
        return f;
    }
    static bool matches(const std::string& pattern, const std::string& name) {
        if (fnmatch(pattern.c_str(), name.c_str(), FNM_NOESCAPE) == 0)
            return true;
        for (std::size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1))
            if (fnmatch(pattern.c_str(), name.substr(0, slash).c_str(), FNM_NOESCAPE) == 0)
                return true;
        return false;
    }

    std::vector<std::string> patterns;
    std::vector<bool> used;
};

// Between the walk and the verdicts: files that no MEMBER takes are passed over unseen, a link
// that the sink refused is named as one, and a whole file that could not take the place of the
// one it was to replace counts as not extracted.
class Chosen : public TSExtractHandler {
  public:
    Chosen(Verdicts& verdicts, ExtractSink& sink, Members& members, const TSPackHeader& pack,
           cli::ProgressLine& line, Tally& tally)
        : verdicts(verdicts), sink(sink), members(members), pack(pack), line(line), tally(tally) {}

    std::int32_t nextFile(TSFileHeader& header, std::int64_t at) override {
        std::string host, why;
        const bool held = hostName(names::fileName(header), host, why);
        if (!members.take(held ? host : shownFileName(header)))
            return TSACT_SKIP;
        if (!held || host.size() >= sizeof header.name) {
            line.clear();
            ++tally.bad;
            std::printf("%s: not extracted: %s\n", fileLabel(pack, header).c_str(),
                        held ? "its name in this machine's encoding is too long"
                             : ("this machine's encoding cannot hold its name: " + why).c_str());
            return TSACT_SKIP;
        }
        const std::int32_t action = verdicts.nextFile(header, at);
        // The file is made under its name as this machine spells it.
        std::memset(header.name, 0, sizeof header.name);
        std::memcpy(header.name, host.data(), host.size());
        return action;
    }
    bool retry(TSFileHeader& header, const TSDecodeResult& why) override {
        return verdicts.retry(header, why);
    }
    void badMagic(TSFileHeader& header) override { verdicts.badMagic(header); }
    void progress(std::uint64_t written) override { verdicts.progress(written); }
    void readFailed() override { verdicts.readFailed(); }
    void shortWrite() override { verdicts.shortWrite(); }
    void fileDone(const TSFileHeader& header, const TSDecodeResult& result,
                  const TSDecodeTotals& totals) override {
        if (result.outcome == TSOutcome::OPEN_FAILED && !sink.refusedLink.empty()) {
            line.clear();
            ++tally.bad;
            std::printf("%s: not extracted: %s is a symbolic link, and links are not followed\n",
                        verdicts.label().c_str(), sink.refusedLink.c_str());
            return;
        }
        if (result.complete() && sink.replaceError() != 0) {
            verdicts.createError = sink.replaceError();
            verdicts.fileDone(header, {TSOutcome::OPEN_FAILED, 0}, totals);
            return;
        }
        verdicts.fileDone(header, result, totals);
    }

  private:
    Verdicts& verdicts;
    ExtractSink& sink;
    Members& members;
    const TSPackHeader& pack;
    cli::ProgressLine& line;
    Tally& tally;
};

// The directory of pack's files below DIR when every package is extracted: named by its index
// and its name made safe for a host directory (ASCII letters, digits, ".", "-" and "_" as they
// are, anything else "_"), so that no package's file meets another's.
std::string packageDirectory(const TSPackHeader& pack) {
    std::string dir = std::to_string(pack.index.get());
    const std::string name = names::packageName(pack);
    if (!name.empty())
        dir += '-';
    for (char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        dir += plain ? c : '_';
    }
    return dir;
}

} // namespace

int extractArchive(TSArchive& archive, const Options& o) {
    const TSDigestCheck digest = tsDigestCheck(archive, -1);
    const std::string refusal = digest.holds() ? "" : digestVerdict(digest);
    if (!refusal.empty() && !o.ignoreDigest)
        return cli::fail(PROGRAM, o.archive,
                         refusal + "; nothing extracted (--ignore-digest extracts what can be "
                                   "read)");
    if (!refusal.empty())
        std::printf("%s; extracting what can be read, as --ignore-digest asks\n", refusal.c_str());
    std::string root = o.dir;
    if (root.back() != '/' && root.back() != '\\')
        root += '/';
    if (root.size() >= sizeof archive.header.targetPath)
        return cli::fail(PROGRAM, o.dir, "directory name too long");
    int linkRefused = 0;
    const int dir = rtOpenRootDir(o.dir.c_str(), 1, &linkRefused);
    if (dir < 0 && linkRefused)
        return cli::fail(PROGRAM, o.dir,
                         "is or leads through a symbolic link of another user, and such links "
                         "are not followed");
    if (dir < 0)
        return cli::fail(PROGRAM, o.dir, cli::withHostError("cannot be made a directory", errno));

    // A size limit shows as a write that falls short, which the sink takes back, instead of
    // ending the program in the middle of a file.
    signal(SIGXFSZ, SIG_IGN);
    unfinished::removeOnSignal();
    cli::ProgressLine line(!o.quiet);
    Tally tally;
    Members members(o.members);
    // Files that no MEMBER takes are not decoded. A name in a code page is matched as this
    // machine spells it, which only the program's own thread converts: then every file is.
    const walk::MayTake mayTake = [&members, &o](const TSFileHeader& header) {
        return !o.codePage.empty() || members.mayTake(names::fileName(header));
    };
    walk::Decoders decoders(decodeThreads(o));
    std::vector<std::int16_t> seen;
    forEachPackage(archive, [&](const TSPackHeader& pack) {
        if (!wanted(o, pack))
            return;
        // As in the stub, a package index names the first package that carries it.
        for (std::int16_t s : seen)
            if (s == pack.index) {
                std::printf("[%d %s] skipped: an earlier package has the same index\n",
                            static_cast<int>(pack.index), shownPackageName(pack).c_str());
                tally.bad += pack.fileCount;
                return;
            }
        seen.push_back(pack.index);
        Verdicts verdicts(archive, o, pack, line, "extracting", "extracted", tally);
        // With -p the files go straight into DIR; else each package gets a directory of its own,
        // made only when one of its files is extracted.
        const std::string below = o.onePackage ? "" : packageDirectory(pack);
        ExtractSink sink(archive, dir, root, below, o.overwrite, verdicts);
        Chosen chosen(verdicts, sink, members, pack, line, tally);
        TSWalkStop stop;
        walk::extractPackage(archive.archiveHandle, pack, sink, chosen, decoders, true, &stop,
                             &mayTake);
        if (stop.reason != TSStopReason::NONE)
            tally.bad += reportNotReached(archive, pack, stop);
    });
    rtClose(dir);
    std::fflush(stdout);
    const std::vector<std::size_t> unmatched = members.unused();
    for (std::size_t i : unmatched)
        cli::fail(PROGRAM, o.members[i], "not found in the archive");
    const int total = tally.good + tally.bad;
    if (tally.bad != 0)
        return cli::fail(PROGRAM, o.archive,
                         std::to_string(tally.bad) + " of " + files(total) + " not extracted");
    if (!unmatched.empty())
        return cli::EXIT_FAILED;
    if (!o.quiet)
        std::printf("%s extracted into %s\n", files(total).c_str(), o.dir.c_str());
    return cli::EXIT_OK;
}

} // namespace inspect
