// -t: checks the digest of the whole file first, then decodes every file with the discarding
// decoder and checks its checksum; nothing is written anywhere. One verdict per file, the
// package named on each line.
#include "tools/arcinspect/testmode.h"

#include <cstdio>

#include "archive/digest.h"

#include "tools/arcinspect/catalogue.h"
#include "tools/arcinspect/decoder.h"
#include "tools/arcinspect/modes.h"

namespace inspect {

std::string fileLabel(const TSPackHeader& pack, const TSFileHeader& file) {
    return "[" + std::to_string(pack.index.get()) + " " + shownPackageName(pack) + "] " +
           shownFileName(file);
}

std::string fileDetail(const TSFileHeader& file) {
    const char* method = file.method == 0 ? "stored" : file.method == 1 ? "bzip2" : "method ?";
    return std::string(" (") + method + ", " + std::to_string(file.origSize.get()) + " bytes, " +
           std::to_string(file.compSize.get()) + " compressed)";
}

bool testDigest(TSArchive& archive, const Options& o) {
    const TSDigestState state = tsDigestVerify(archive);
    const char* text = "";
    switch (state) {
    case TSDigestState::OK:
        text = "digest OK";
        break;
    case TSDigestState::NONE:
        text = "no digest (built by another writer)";
        break;
    case TSDigestState::MISMATCH:
        text = "digest does not match: the file was changed or damaged after it was built";
        break;
    case TSDigestState::UNREADABLE:
        text = "digest cannot be checked: the file cannot be read";
        break;
    }
    const bool holds = state == TSDigestState::OK || state == TSDigestState::NONE;
    if (!holds || !o.quiet)
        std::printf("%s\n", text);
    return holds;
}

void showProgress(std::uint64_t consumed, void* user) {
    const FileProgress& p = *static_cast<const FileProgress*>(user);
    p.line->show(std::string(p.verb) + " " + *p.label + ": " + cli::byteCount(consumed) + " of " +
                 cli::byteCount(p.total));
}

int testArchive(TSArchive& archive, const Options& o) {
    const bool digestHolds = testDigest(archive, o);
    cli::ProgressLine line(!o.quiet);
    Discard discard;
    int tested = 0, bad = 0;
    forEachPackage(archive, [&](const TSPackHeader& pack) {
        if (!wanted(o, pack))
            return;
        int seen = 0;
        std::string error;
        const bool whole = walkPackage(
            archive, pack,
            [&](const TSFileHeader& fh, std::int64_t, std::int64_t dataPos) {
                ++seen;
                const std::string label = fileLabel(pack, fh);
                FileProgress progress{&line, "testing", &label,
                                      static_cast<std::uint32_t>(fh.compSize.get())};
                const FileResult r =
                    decodeFile(archive, fh, dataPos, discard, showProgress, &progress);
                line.clear();
                ++tested;
                if (r.outcome != Outcome::OK)
                    ++bad;
                if (r.outcome != Outcome::OK || !o.quiet)
                    std::printf("%s: %s%s\n", label.c_str(), describe(r).c_str(),
                                o.verbose ? fileDetail(fh).c_str() : "");
                return true;
            },
            error);
        if (!whole) {
            // The files behind a header that cannot be read cannot be tested.
            const int missed = reportNotReached(pack, seen, error);
            tested += missed;
            bad += missed;
        }
    });
    std::fflush(stdout);
    if (bad != 0)
        return cli::fail(PROGRAM, o.archive,
                         std::string(digestHolds ? "" : "digest does not match, ") +
                             std::to_string(bad) + " of " + std::to_string(tested) + " files bad");
    if (!digestHolds)
        return cli::fail(PROGRAM, o.archive,
                         "digest does not match, though every one of " + std::to_string(tested) +
                             " files decodes");
    std::printf("No errors in %d files of %s\n", tested, o.archive.c_str());
    return cli::EXIT_OK;
}

} // namespace inspect
