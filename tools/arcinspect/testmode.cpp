// -t: checks the digest of the whole file first, then puts every file through the reader's
// pipeline into a sink that keeps nothing, with the name rule of the archive's target path;
// nothing is written anywhere. One verdict per file, the package named on each line, and a
// package stops where the stub's extraction stops it.
#include "tools/arcinspect/testmode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive/digest.h"
#include "platform/rtfile.h"
#include "tools/arcinspect/catalogue.h"
#include "tools/arcinspect/whole.h"
#include "tools/common/names.h"
#include "tools/common/parallelwalk.h"

namespace inspect {

namespace {

// Decodes the wanted files without keeping their content and turns each outcome into a line of
// text and a count. testArchive makes one Verdicts per package and hands it to judgePackage, whose
// walk reports back through nextFile, progress, readFailed and fileDone. nextFile must come first
// for a file, since it sets the offsets and resets the error that the later calls read. The check
// of the whole file is tied in through beforeLine, which prints its lines ahead of the first
// verdict. Success needs both an empty count of bad files and a whole file that holds.
std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v));
    return buf;
}

// A failure of the method's stream in words: the decoder's own, or the loop's.
std::string streamFailure(const TSFileHeader& h, const TSDecodeResult& r) {
    // tsFindMethod gives null for a method without a decoder; the name then comes from
    // tsMethodName, and no decoder text is looked up below.
    const TSMethod* m = tsFindMethod(h.method);
    const std::string name = m ? m->name : tsMethodName(h.method);
    switch (r.outcome) {
    case TSOutcome::CUT_SHORT:
        return "the " + name + " stream does not end within the file's data";
    case TSOutcome::PAST_END:
        return "data follow the end of the " + name + " stream";
    case TSOutcome::NO_PROGRESS:
        return "the " + name + " decoder makes no progress on the data";
    default:
        break;
    }
    const char* words = m ? m->codeText(r.code) : nullptr;
    // A code that the method has no words for is given as a number, such as "data error 5" after
    // the method's name.
    return words ? words : name + " data error " + std::to_string(r.code);
}

} // namespace

std::string fileLabel(const TSPackHeader& pack, const TSFileHeader& file) {
    return "[" + std::to_string(pack.index.get()) + " " + shownPackageName(pack) + "] " +
           shownFileName(file);
}

std::string fileDetail(const TSFileHeader& file) {
    return std::string(" (") + tsMethodName(file.method) + ", " +
           counted(file.origSize.get(), "byte") + ", " + std::to_string(file.compSize.get()) +
           " compressed)";
}

// With quiet set, only a check that does not hold is printed. run calls this for an archive that
// did not open; testArchive uses CheckFirst instead.
bool testDigest(TSArchive& archive, const Options& o) {
    const TSDigestCheck check = tsDigestCheck(archive, -1);
    if (!check.holds() || !o.quiet)
        std::printf("%s\n", digestVerdict(check).c_str());
    return check.holds();
}

Verdicts::Verdicts(const TSArchive& archive, const Options& o, const TSPackHeader& pack,
                   cli::ProgressLine& line, const char* verb, const char* goodWord, Tally& tally)
    : archive(archive), o(o), pack(pack), line(line), verb(verb), goodWord(goodWord), tally(tally),
      length(rtLength(archive.archiveHandle)), current() {}

std::int32_t Verdicts::nextFile(TSFileHeader& header, std::int64_t at) {
    current = header;
    // A negative size would turn into a huge unsigned total in the progress line, so it is shown
    // as 0; verdict reports it as BAD_SIZE.
    total = header.origSize < 0 ? 0 : static_cast<std::uint64_t>(header.origSize.get());
    headerAt = at;
    // Cleared for each file, so that an error from an earlier one is not blamed on this one.
    readError = 0;
    // -1 stands for a whole header; otherwise this holds the length at which the file ends. The
    // file is still extracted, and fileDone overrides the result.
    headerCut = cutsHeader(length, at) ? length : -1;
    return TSACT_EXTRACT;
}

void Verdicts::progress(std::uint64_t written) {
    if (!line.due())
        return;
    if (beforeLine)
        beforeLine();
    line.show(std::string(verb) + " " + label() + ": " + cli::byteCount(written) + " of " +
              cli::byteCount(total));
}

void Verdicts::readFailed() {
    // errno is saved at once because later library calls may change it before verdict uses it.
    readError = errno;
}

std::string Verdicts::verdict(const TSFileHeader& h, const TSDecodeResult& r,
                              const TSDecodeTotals& totals) const {
    const std::int64_t dataAt = headerAt + TSFILE_HEADER_SIZE;
    const std::string damaged = "damaged at offset " + std::to_string(dataAt) + ": ";
    switch (r.outcome) {
    case TSOutcome::COMPLETE:
        return goodWord;
    case TSOutcome::READ_FAILED: {
        // The length is asked for again here, not taken from the member set at construction. With
        // data at offset 500, a compSize of 300 and a file of 700 bytes, end is 800 and the text
        // says 100 bytes are missing. A negative length proves nothing about truncation, so the
        // saved read error is given instead.
        const std::int64_t length = rtLength(archive.archiveHandle);
        const std::int64_t end = dataAt + h.compSize;
        if (length >= 0 && length < end)
            return "truncated: the file ends at offset " + std::to_string(length) + ", " +
                   counted(end - length, "byte") + " before the end of this file's data";
        return cli::withHostError("the archive cannot be read", readError);
    }
    case TSOutcome::CHECKSUM_MISMATCH:
        return damaged + "checksum " + hex32(totals.crc) + " where the header says " + hex32(h.crc);
    case TSOutcome::OUTPUT_LIMIT:
        return damaged + "decodes to more than the header's " + counted(h.origSize.get(), "byte");
    case TSOutcome::DECODER_ERROR:
    case TSOutcome::CUT_SHORT:
    case TSOutcome::PAST_END:
    case TSOutcome::NO_PROGRESS:
        return damaged + streamFailure(h, r);
    // Names the header's offset and not dataAt, because the wrong value lies in the header.
    case TSOutcome::BAD_SIZE:
        return "damaged at offset " + std::to_string(headerAt) + ": negative size in its header";
    case TSOutcome::NO_MEMORY:
        return "out of memory";
    case TSOutcome::NAME_REFUSED:
        // The outcome alone does not say why a name was refused, so the reason is worked out again
        // from the target path and the name.
        return "refused: " + names::refusal(names::targetPath(archive.header), names::fileName(h));
    case TSOutcome::OPEN_FAILED:
        return cli::withHostError("cannot be created", createError);
    case TSOutcome::EXISTS:
        return "exists, not overwritten (-o overwrites)";
    case TSOutcome::SHORT_WRITE:
        return "cannot be written after " +
               counted(static_cast<long long>(totals.written), "byte") + " (is the disk full?)";
    case TSOutcome::UNKNOWN_METHOD:
        return "unknown method " + std::to_string(h.method.get()) +
               ": the stub stops the package here";
    }
    // Reached by an outcome without a case above. Leaving out a default lets compilers warn when a
    // new TSOutcome has no words here.
    return tsOutcomeName(r.outcome);
}

void Verdicts::fileDone(const TSFileHeader& h, const TSDecodeResult& r,
                        const TSDecodeTotals& totals) {
    // The progress line has to go before anything else is printed, or the verdict would share its
    // row.
    line.clear();
    // The reader takes a header that the file's end cuts as far as it goes, the rest as zero.
    const bool good = r.complete() && headerCut < 0;
    // Counted before the quiet return, so the totals include good files that print nothing.
    ++(good ? tally.good : tally.bad);
    if (good && o.quiet)
        return;
    if (beforeLine)
        beforeLine();
    // Fields of a cut header may be zeros that were never in the file, so the cut is reported
    // instead of a verdict drawn from them.
    const std::string said =
        headerCut < 0 ? verdict(h, r, totals)
                      : "truncated: the file ends at offset " + std::to_string(headerCut) +
                            ", inside its header at offset " + std::to_string(headerAt);
    std::printf("%s: %s%s\n", label().c_str(), said.c_str(),
                o.verbose ? fileDetail(h).c_str() : "");
}

void judgePackage(TSArchive& archive, const Options& /*o*/, const TSPackHeader& pack, TSSink& sink,
                  Verdicts& verdicts, Tally& tally, walk::Decoders& decoders, bool keep) {
    TSWalkStop stop;
    walk::extractPackage(archive.archiveHandle, pack, sink, verdicts, decoders, keep, &stop);
    if (stop.reason == TSStopReason::NONE)
        return;
    // A stopped package may have printed no verdict yet, so the hook runs here too and keeps the
    // digest lines first.
    if (verdicts.beforeLine)
        verdicts.beforeLine();
    tally.bad += reportNotReached(archive, pack, stop);
}

unsigned decodeThreads(const Options& o) {
    // A jobs value of 0 means one thread per processor.
    return o.jobs ? o.jobs : workpool::processorCount();
}

namespace {

// The whole file's check beside the walk: with more than one decoding thread it runs while
// the files are decoded, so that neither waits for the other; with one, before them. Its
// lines still come first: they are printed when the walk has its first line to print, or at
// the end.
class CheckFirst {
  public:
    CheckFirst(TSArchive& archive, const Options& o, cli::ProgressLine& line, bool beside)
        : check(archive), o(o), line(line) {
        if (!beside)
            settle();
    }

    // The check's result, its lines printed (once).
    const WholeFile& settle() {
        const WholeFile& whole = check.result(line, o.archive);
        // The hook comes here before each progress line and printed verdict, so the flag limits
        // the output to the first call. A quiet run prints only when the file does not hold.
        if (!printed && (!whole.holds() || !o.quiet)) {
            std::printf("%s\n", digestVerdict(whole.check.digest).c_str());
            if (!whole.cause.empty())
                std::printf("%s\n", whole.cause.c_str());
        }
        printed = true;
        return whole;
    }

  private:
    WholeFileCheck check;
    const Options& o;
    cli::ProgressLine& line;
    bool printed = false;
};

} // namespace

int testArchive(TSArchive& archive, const Options& o) {
    const unsigned threads = decodeThreads(o);
    cli::ProgressLine line(!o.quiet);
    CheckFirst pending(archive, o, line, threads > 1);
    Tally tally;
    TSCheckSink check(archive.header.targetPath);
    walk::Decoders decoders(threads);
    forEachPackage(archive, [&](const TSPackHeader& pack) {
        if (!wanted(o, pack))
            return;
        Verdicts verdicts(archive, o, pack, line, "testing", "OK", tally);
        // Set before the walk starts, since progress and fileDone call it from there. The
        // reference stays valid because pending outlives each Verdicts.
        verdicts.beforeLine = [&pending] { pending.settle(); };
        judgePackage(archive, o, pack, check, verdicts, tally, decoders, false);
    });
    // Covers a run in which nothing called the hook, such as a quiet one where every file is good.
    const WholeFile& whole = pending.settle();
    std::fflush(stdout);
    // Includes what judgePackage adds for a stopped package: 3 good files, 1 bad and 2 added give
    // "3 of 6 files bad".
    const int tested = tally.good + tally.bad;
    if (tally.bad != 0)
        return cli::fail(PROGRAM, o.archive,
                         (whole.holds() ? "" : whole.fault() + ", ") + std::to_string(tally.bad) +
                             " of " + counted(tested, "file") + " bad");
    // Files that all decode do not make up for a file that is not whole; the exit code is still a
    // failure.
    if (!whole.holds())
        return cli::fail(PROGRAM, o.archive,
                         whole.fault() + ", though " +
                             (tested == 1
                                  ? std::string("its one file decodes")
                                  : "every one of its " + counted(tested, "file") + " decodes"));
    std::printf("No errors in %s of %s\n", counted(tested, "file").c_str(), o.archive.c_str());
    return cli::EXIT_OK;
}

} // namespace inspect
