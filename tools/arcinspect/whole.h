// Whether a file is the whole archive that was built: its digest, and its length held against
// where the archive's own records say it ends, so that a file cut short or added to is called
// so instead of only "does not match"; and the file's SHA-256 as sha256sum computes it, the
// value that users compare with a published checksum.
#pragma once

#include <cstdint>
#include <string>

#include "archive/digest.h"
#include "archive/tsarchive.h"

namespace inspect {

// Where an archive's bytes end by its records: behind the last file's data come the zero fill
// up to a multiple of 512 and the trailing copy of the header with its extended header.
struct ArchiveEnd {
    std::int64_t start = -1;   // the leading header copy
    std::int64_t dataEnd = -1; // behind the last file's data
    std::int64_t trailer = -1; // where the trailing copy belongs
    std::int64_t end = -1;     // behind the trailing copy; -1 when a file header was not read
    std::int64_t missing = -1; // a file header that the end of the file cuts
};

// The end of the archive whose leading copy stands at start; its packages were read.
ArchiveEnd archiveEnd(TSArchive& archive, std::int64_t start);

// What a file of this length is against e: "truncated: the file ends at offset ...", "grown:
// ...", or "" when it ends where the archive does.
std::string extentText(const ArchiveEnd& e, std::int64_t length);

// What the digest check found on an opened archive, with its length checked as well.
struct WholeFile {
    TSDigestState state = TSDigestState::NONE;
    std::string stored; // the stored digest in hex, or "" when there is none
    std::string cause;  // "truncated: ..." or "grown: ...", when the length tells the fault
    bool holds() const {
        return cause.empty() && (state == TSDigestState::OK || state == TSDigestState::NONE);
    }
    // The fault in a word or two, for a closing line: "truncated", "digest does not match".
    std::string fault() const;
};

WholeFile checkWholeFile(TSArchive& archive);

// The SHA-256 of every byte of the file behind handle, in lower-case hex; false with why when
// it cannot be read.
bool fileSha256(int handle, std::string& hex, std::string& why);

} // namespace inspect
