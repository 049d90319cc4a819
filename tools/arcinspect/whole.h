// Whether a file is the whole archive that was built, in words: the check itself (its digest,
// and its length against where the archive's own records say it ends) is the reader's; here it
// is worded so that a file cut short or added to is called so instead of only "does not
// match". And the file's SHA-256 as sha256sum computes it, the value that users compare with a
// published checksum.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

#include "archive/digest.h"
#include "archive/tsarchive.h"
#include "tools/common/cli.h"

namespace inspect {

// What a file of this length is against e: "truncated: the file ends at offset ...", "grown:
// ...", or "" when it ends where the archive does (or where that is cannot be told).
std::string extentText(const TSArchiveEnd& e, std::int64_t length);

// The verdict line of a digest check: "digest OK", "digest does not match: ...".
std::string digestVerdict(const TSDigestCheck& check);

// What the check of a whole opened file found, worded.
struct WholeFile {
    TSWholeCheck check;
    std::string stored; // the stored digest in hex, or "" when there is none
    std::string cause;  // "truncated: ..." or "grown: ...", when the length tells the fault
    bool holds() const { return check.holds(); }
    // The fault in a word or two, for a closing line: "truncated", "digest does not match".
    std::string fault() const;
};

WholeFile checkWholeFile(TSArchive& archive);
// The same, the file read through handle: a second handle of the archive's file, for a check
// on another thread.
WholeFile checkWholeFile(TSArchive& archive, int handle);

// checkWholeFile on a thread of its own, through a handle of its own, so that the caller can
// go on meanwhile; the thread only reads the archive's records that open left.
class WholeFileCheck {
  public:
    explicit WholeFileCheck(TSArchive& archive);
    ~WholeFileCheck();
    WholeFileCheck(const WholeFileCheck&) = delete;
    WholeFileCheck& operator=(const WholeFileCheck&) = delete;

    // The result, waited for; when it has been under way for more than half a second, line
    // says meanwhile that name is being checked.
    const WholeFile& result(cli::ProgressLine& line, const std::string& name);

  private:
    TSArchive& archive;
    std::chrono::steady_clock::time_point started;
    std::thread thread;
    std::future<WholeFile> pending;
    int handle = -1;
    bool done = false;
    WholeFile whole;
};

// The SHA-256 of every byte of the file behind handle, in lower-case hex; false with why ("the
// file cannot be read: ...") when it cannot be had. When it takes more than half a second,
// line says meanwhile that name is being read.
bool fileSha256(int handle, std::string& hex, std::string& why, cli::ProgressLine& line,
                const std::string& name);

} // namespace inspect
