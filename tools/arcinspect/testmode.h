// What -t and -x share: the label of a file for its verdict line and the progress line, and
// the handler that puts every file of a package through the reader's pipeline and reports a
// verdict for each, as the stub's extraction would treat it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archive/tsarchive.h"
#include "tools/arcinspect/modes.h"
#include "tools/arcinspect/whole.h"
#include "tools/common/cli.h"
#include "tools/common/parallelwalk.h"

namespace inspect {

// Checks the digest of the whole file and prints its verdict line (with -q only a bad one);
// false when the file is not as it was built. For an archive whose open failed past its header.
bool testDigest(TSArchive& archive, const Options& o);

// "[30000 Tamsel] tamsel.exe": the package each file belongs to, on every line.
std::string fileLabel(const TSPackHeader& pack, const TSFileHeader& file);

// What -v adds to a file's verdict: " (bzip2, 40000 bytes, 40523 compressed)".
std::string fileDetail(const TSFileHeader& file);

// The files counted by verdict.
struct Tally {
    int good = 0;
    int bad = 0;
};

// Every file extracted, none retried; one line per file: its label and verdict (the good ones
// only without -q). The file's length is learnt once, for the walk of one package; a label
// is built only for a line that shows it.
class Verdicts : public TSExtractHandler {
  public:
    Verdicts(const TSArchive& archive, const Options& o, const TSPackHeader& pack,
             cli::ProgressLine& line, const char* verb, const char* goodWord, Tally& tally);

    std::int32_t nextFile(TSFileHeader& header, std::int64_t at) override;
    void progress(std::uint64_t written) override;
    void readFailed() override;
    void fileDone(const TSFileHeader& header, const TSDecodeResult& result,
                  const TSDecodeTotals& totals) override;

    // The host's error code of the latest failed creation, for OPEN_FAILED.
    int createError = 0;
    // Called before each line that the walk prints, when given.
    std::function<void()> beforeLine;

    // The label of the latest file, as its header read when nextFile was given it.
    std::string label() const { return fileLabel(pack, current); }

  private:
    std::string verdict(const TSFileHeader& header, const TSDecodeResult& result,
                        const TSDecodeTotals& totals) const;

    const TSArchive& archive;
    const Options& o;
    const TSPackHeader& pack;
    cli::ProgressLine& line;
    const char* verb;
    const char* goodWord;
    Tally& tally;
    const std::int64_t length; // the archive file's, or -1
    TSFileHeader current;      // the latest file's header, before a caller renames it
    std::uint64_t total = 0;   // the file's origSize
    std::int64_t headerAt = 0;
    std::int64_t headerCut = -1; // where the file ends, when that is inside the header
    int readError = 0;
};

// Walks pack through the pipeline into sink with a Verdicts handler, the files decoded on
// pool; reports the files behind a stop as not reached (bad). keep: the sink takes the bytes.
void judgePackage(TSArchive& archive, const Options& o, const TSPackHeader& pack, TSSink& sink,
                  Verdicts& verdicts, Tally& tally, walk::Decoders& decoders, bool keep);

// The pool that -t and -x decode on: -j threads, or one per processor.
unsigned decodeThreads(const Options& o);

} // namespace inspect
