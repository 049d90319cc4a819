// -x DIR: extracts every package into a directory of its own below DIR (DIR/1-MyApp/), or the
// one that -p names straight into DIR, through the reader's pipeline and its disk sink, with
// the stub's rules: the name rule of the archive's target path, files and their directories
// made through the calls that never follow a link below DIR, a file that fails removed again,
// and a package stopped where the stub stops it. An existing file, whatever the case of its
// name, is left alone unless -o is given.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "archive/disksink.h"
#include "tools/arcinspect/catalogue.h"
#include "tools/arcinspect/modes.h"
#include "tools/arcinspect/testmode.h"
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

// The disk sink below a package's directory, keeping existing files unless -o is given.
class ExtractSink : public TSDiskSink {
  public:
    ExtractSink(const TSArchive& archive, const std::string& root, bool overwrite,
                Verdicts& verdicts)
        : TSDiskSink(archive.header.targetPath, root.c_str(),
                     overwrite ? TSExisting::REPLACE : TSExisting::KEEP),
          root(root), verdicts(verdicts) {}

    // The file being written is removed when a signal ends the program; the signals wait
    // while it is made and handed over, and while it is closed.
    TSOutcome open(const TSFileHeader& header, bool again) override {
        Held held;
        errno = 0;
        const TSOutcome o = TSDiskSink::open(header, again);
        verdicts.createError = errno;
        if (o == TSOutcome::COMPLETE) {
            path = hostPath(root, fileName());
            unfinished::begin(path);
        }
        return o;
    }
    void close(const TSFileHeader& header, TSOutcome outcome) override {
        Held held;
        TSDiskSink::close(header, outcome);
        unfinished::end(false);
    }

  private:
    // The terminating signals wait while it lives.
    struct Held {
        sigset_t old;
        Held() {
            sigset_t block;
            sigemptyset(&block);
            for (int sig : {SIGINT, SIGTERM, SIGHUP})
                sigaddset(&block, sig);
            sigprocmask(SIG_BLOCK, &block, &old);
        }
        ~Held() { sigprocmask(SIG_SETMASK, &old, nullptr); }
    };

    std::string path; // of the file being made
    std::string root;
    Verdicts& verdicts;
};

// Where pack's files go below DIR when every package is extracted: a directory of its own,
// named by its index and its name made safe for a host directory (ASCII letters, digits, ".",
// "-" and "_" as they are, anything else "_"), so that no package's file meets another's.
std::string packageDirectory(const TSPackHeader& pack) {
    std::string dir = std::to_string(pack.index.get());
    const std::string name = packageName(pack);
    if (!name.empty())
        dir += '-';
    for (char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        dir += plain ? c : '_';
    }
    return dir + '/';
}

} // namespace

int extractArchive(TSArchive& archive, const Options& o) {
    std::string root = o.dir;
    if (root.back() != '/' && root.back() != '\\')
        root += '/';
    if (root.size() >= sizeof archive.header.targetPath)
        return cli::fail(PROGRAM, o.dir, "directory name too long");
    std::error_code ec;
    std::filesystem::create_directories(o.dir, ec);
    if (ec || !std::filesystem::is_directory(o.dir, ec))
        return cli::fail(PROGRAM, o.dir,
                         cli::withHostError("cannot be made a directory", ec.value()));

    // A size limit shows as a write that falls short, which the sink takes back, instead of
    // ending the program in the middle of a file.
    signal(SIGXFSZ, SIG_IGN);
    unfinished::removeOnSignal();
    cli::ProgressLine line(!o.quiet);
    Tally tally;
    walk::Decoders decoders(o.archive, decodeThreads(o));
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
        // With -p the files go straight into DIR; else each package gets a directory of its own.
        ExtractSink sink(archive, o.onePackage ? root : root + packageDirectory(pack), o.overwrite,
                         verdicts);
        judgePackage(archive, o, pack, sink, verdicts, tally, decoders, true);
    });
    std::fflush(stdout);
    const int total = tally.good + tally.bad;
    if (tally.bad != 0)
        return cli::fail(PROGRAM, o.archive,
                         std::to_string(tally.bad) + " of " + std::to_string(total) +
                             " files not extracted");
    if (!o.quiet)
        std::printf("%d files extracted into %s\n", total, o.dir.c_str());
    return cli::EXIT_OK;
}

} // namespace inspect
