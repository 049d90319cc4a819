// -x DIR: extracts every package (or the one -p names) into DIR with the stub's rules: a name
// that is absolute, carries a drive or a ".." component, or is too long is refused; files and
// their directories are made through the calls that never follow a link below DIR; a file
// that fails is removed again. An existing file is left alone unless -o is given.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/rtfile.h"
#include "tools/arcinspect/catalogue.h"
#include "tools/arcinspect/decoder.h"
#include "tools/arcinspect/modes.h"
#include "tools/arcinspect/testmode.h"
#include "tools/common/names.h"

namespace inspect {

namespace {

class FileSink : public Sink {
  public:
    explicit FileSink(int handle) : handle(handle) {}
    bool write(const void* data, std::uint32_t n) override {
        errno = 0;
        const int put = rtWrite(handle, data, n);
        if (put == static_cast<int>(n))
            return true;
        error = errno != 0 ? errno : ENOSPC;
        return false;
    }
    int hostError() const override { return error; }

  private:
    int handle;
    int error = 0;
};

// The host path of name below root, with either separator.
std::string hostPath(const std::string& root, const std::string& name) {
    std::string path = root + name;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

struct Extraction {
    TSArchive& archive;
    const Options& o;
    std::string root; // DIR with a trailing "/"
    cli::ProgressLine line;
    int done = 0, failed = 0;

    Extraction(TSArchive& a, const Options& opts, const std::string& r)
        : archive(a), o(opts), root(r), line(!opts.quiet) {}

    void report(const std::string& label, const std::string& verdict, bool ok) {
        line.clear();
        if (ok) {
            ++done;
            if (!o.quiet)
                std::printf("%s: %s\n", label.c_str(), verdict.c_str());
        } else {
            ++failed;
            std::printf("%s: %s\n", label.c_str(), verdict.c_str());
        }
    }

    void file(const TSPackHeader& pack, const TSFileHeader& fh, std::int64_t dataPos) {
        const std::string name = fileName(fh);
        const std::string label = fileLabel(pack, fh);
        const std::string refused = names::refusal(root, name);
        if (!refused.empty())
            return report(label, "refused: " + refused, false);
        struct stat st;
        if (!o.overwrite && lstat(hostPath(root, name).c_str(), &st) == 0)
            return report(label, "exists, not overwritten (-o overwrites)", false);
        const std::string joined = root + name;
        archive.makeDirectories(joined.c_str());
        errno = 0;
        const int out =
            rtCreateBelow(root.c_str(), name.c_str(), RT_SH_DENYWR, RT_S_IREAD | RT_S_IWRITE);
        if (out < 0)
            return report(label, cli::withHostError("cannot be created", errno), false);
        FileSink sink(out);
        FileProgress progress{&line, "extracting", &label,
                              static_cast<std::uint32_t>(fh.compSize.get())};
        const FileResult r = decodeFile(archive, fh, dataPos, sink, showProgress, &progress);
        if (r.outcome == Outcome::OK)
            rtSetTimes(out, fh.fileTime, fh.fileTime);
        rtClose(out);
        if (r.outcome != Outcome::OK)
            rtRemoveBelow(root.c_str(), name.c_str());
        report(label,
               (r.outcome == Outcome::OK ? "extracted" : describe(r)) +
                   (o.verbose ? fileDetail(fh) : std::string()),
               r.outcome == Outcome::OK);
    }
};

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
    // The reader makes a file's directories below its target path.
    std::memset(archive.header.targetPath, 0, sizeof archive.header.targetPath);
    std::memcpy(archive.header.targetPath, root.data(), root.size());

    Extraction x(archive, o, root);
    std::vector<std::int16_t> seen;
    forEachPackage(archive, [&](const TSPackHeader& pack) {
        if (!wanted(o, pack))
            return;
        // As in the stub, a package index names the first package that carries it.
        for (std::int16_t s : seen)
            if (s == pack.index) {
                std::printf("[%d %s] skipped: an earlier package has the same index\n",
                            static_cast<int>(pack.index), shownPackageName(pack).c_str());
                x.failed += pack.fileCount;
                return;
            }
        seen.push_back(pack.index);
        int visited = 0;
        std::string error;
        const bool whole = walkPackage(
            archive, pack,
            [&](const TSFileHeader& fh, std::int64_t, std::int64_t dataPos) {
                ++visited;
                x.file(pack, fh, dataPos);
                return true;
            },
            error);
        if (!whole) {
            x.failed += reportNotReached(pack, visited, error);
        }
    });
    std::fflush(stdout);
    const int total = x.done + x.failed;
    if (x.failed != 0)
        return cli::fail(PROGRAM, o.archive,
                         std::to_string(x.failed) + " of " + std::to_string(total) +
                             " files not extracted");
    if (!o.quiet)
        std::printf("%d files extracted into %s\n", total, o.dir.c_str());
    return cli::EXIT_OK;
}

} // namespace inspect
