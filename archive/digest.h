// The digest of a whole archive file, kept in the reserved bytes of both extended-header
// copies: a tag, then SHA-256 truncated to the 28 bytes beside it. It covers the file from its
// first byte (an executable in front included) to the end of the trailing extended header,
// with both copies of the reserved bytes counted as zero, so that the digest can be written
// into them after it was computed. An archive whose reserved bytes carry no tag (zero, as
// every other writer leaves them) has no digest and is read as ever.
//
// The digest needs the trailing copy: its extended header is where the file's end leads a
// reader, and its archiveOffset names the leading copy. A tag anywhere else (a file without a
// trailing copy, one copy tagged and the other not, two copies that differ) is a damaged file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/records.h"

class TSArchive;

// The tag in the first four bytes of reserved: no zero byte, and not text, so neither the zero
// fill of other writers nor leftover bytes of a name pass for it.
constexpr std::uint8_t TSDIGEST_TAG[4] = {0xD9, 0x53, 0x48, 0x8A};
constexpr std::size_t TSDIGEST_TAG_SIZE = sizeof(TSDIGEST_TAG);
// The digest's bytes behind the tag: SHA-256 cut to 224 bits.
constexpr std::size_t TSDIGEST_SIZE = sizeof(TSArcExtHeader::reserved) - TSDIGEST_TAG_SIZE;
constexpr std::size_t TSDIGEST_HEX_SIZE = 2 * TSDIGEST_SIZE + 1; // hex text and terminator
// The reserved bytes within an extended header.
constexpr std::uint32_t TSDIGEST_RESERVED_OFFSET = offsetof(TSArcExtHeader, reserved);
constexpr std::uint32_t TSDIGEST_RESERVED_SIZE = sizeof(TSArcExtHeader::reserved);
// The file is hashed through one buffer of this size.
constexpr std::uint32_t TSDIGEST_BLOCK = 1u << 20;

static_assert(TSDIGEST_SIZE * 8 >= 224, "the digest keeps at least 224 bits");

// Where a file's digest lives and what it covers, as file positions.
struct TSDigestPlace {
    std::int64_t leadingReserved;  // the leading extended header's reserved bytes
    std::int64_t trailingReserved; // the trailing extended header's reserved bytes
    std::int64_t end;              // the hashed bytes are [0, end): through the trailing copy
};

// The file a digest is computed over: reads up to n bytes at position at, giving the count
// read (fewer only at the end of the file), or -1.
class TSDigestSource {
  public:
    virtual int readAt(std::int64_t at, void* buffer, std::uint32_t n) = 0;
    // Asked between blocks: true ends the computation (the user asked the run to stop).
    virtual bool stopped() { return false; }
    // Sees each block as it was read, before the reserved fields are cleared in it.
    virtual void read(std::int64_t /*at*/, const std::uint8_t* /*block*/, std::uint32_t /*n*/) {}

  protected:
    ~TSDigestSource() = default;
};

// Finds the trailing copy of a file of the given length where a reader looks for it, and the
// leading extended header that it names. True with place and the trailing copy's two records
// filled in; false when no version-4 copy stands there, or its archiveOffset names no leading
// copy in front of it.
bool tsDigestLocate(TSDigestSource& file, std::int64_t length, TSDigestPlace& place,
                    TSArcHeader& trailing, TSArcExtHeader& trailingExt);

enum class TSDigestResult {
    DONE,        // digest computed
    ENDED_EARLY, // the file ends before place.end
    READ_FAILED, // a read failed
    NO_MEMORY,   // the buffer could not be allocated
    STOPPED,     // the source asked to stop
};

// SHA-256 over [0, place.end) with both reserved fields counted as zero, cut to the stored
// length.
TSDigestResult tsDigestCompute(TSDigestSource& file, const TSDigestPlace& place,
                               std::uint8_t digest[TSDIGEST_SIZE]);

// True when the reserved bytes of ext carry the tag; the digest behind it is then in digest
// (when given).
bool tsDigestStored(const TSArcExtHeader& ext, std::uint8_t* digest = nullptr);

// reserved := the tag and the digest.
void tsDigestStore(std::uint8_t reserved[TSDIGEST_RESERVED_SIZE],
                   const std::uint8_t digest[TSDIGEST_SIZE]);

// The digest as lower-case hex, zero-terminated.
void tsDigestHex(const std::uint8_t digest[TSDIGEST_SIZE], char hex[TSDIGEST_HEX_SIZE]);

// The SHA-256 of every byte of file as sha256sum prints it (lower-case hex, zero-terminated):
// the value that users compare with a published checksum, which the digest (another value, by
// design) is not. DONE, or READ_FAILED (errno says why), NO_MEMORY.
constexpr std::size_t TSSHA256_HEX_SIZE = 65;
TSDigestResult tsFileSha256(TSDigestSource& file, char hex[TSSHA256_HEX_SIZE]);

enum class TSDigestState {
    NONE,       // no digest: read as ever
    OK,         // the file is as it was built
    MISMATCH,   // the file was changed or damaged after it was built (or while it was read)
    UNREADABLE, // the file could not be read to check it
};

// What a check of a whole file found; noMemory tells an UNREADABLE check that memory ran short
// from one whose file could not be read.
// stopped tells one that was ended on request before it could tell.
struct TSDigestCheck {
    TSDigestState state = TSDigestState::NONE;
    bool noMemory = false;
    bool stopped = false;
    // The file is as it was built, or carries no digest to tell.
    bool holds() const { return state == TSDigestState::NONE || state == TSDigestState::OK; }
};

// Checks the digest of an opened archive on its archiveHandle. A file that carries a digest
// passes only when it ends where the digest ends (a byte appended is damage), and a file whose
// length changes while it is checked does not pass. packageAt, when not -1, is where the
// archive must begin (the end of the executable image in front of it): an archive header there
// whose extended header carries the tag claims that the file is sealed, so the file is then
// damaged unless that very header is the leading copy of a digest that holds over the whole
// file, also when the trailing copy has been cut away. Leaves the file position anywhere: the
// reader seeks before every read it makes.
// stop, when given, is asked between blocks of the computation: true ends it (UNREADABLE with
// stopped set).
TSDigestCheck tsDigestCheck(TSArchive& archive, std::int64_t packageAt, bool (*stop)() = nullptr);

// Sees the file's bytes in order, as the digest's single pass reads them.
class TSDigestObserver {
  public:
    virtual void read(std::int64_t at, const std::uint8_t* block, std::uint32_t n) = 0;

  protected:
    ~TSDigestObserver() = default;
};

// tsDigestCheck whose pass over the file is shown to observer as well.
TSDigestCheck tsDigestCheckObserved(TSArchive& archive, std::int64_t packageAt, bool (*stop)(),
                                    TSDigestObserver& observer);

// openHandle followed by tsDigestCheck, reading the file once where it can: the catalogue's
// file headers are taken from the blocks that the digest reads when the archive is sealed and
// its headers follow one another forward through the file; otherwise they are read as open
// reads them. The status, the failure record and the catalogue are those of openHandle; check
// is set only when the status is TSARC_OK.
std::int32_t tsOpenChecked(TSArchive& archive, int handle, std::int64_t packageAt, bool (*stop)(),
                           TSDigestCheck& check);

// tsDigestCheck without a known start.
TSDigestState tsDigestVerify(TSArchive& archive);

// tsFileSha256 of the file behind a runtime handle.
TSDigestResult tsFileSha256(int handle, char hex[TSSHA256_HEX_SIZE]);

// Where an archive's bytes end by its own records: behind the last file's data come the zero
// fill up to a multiple of TSARC_TRAILER_ALIGN and the trailing copy of the header with its
// extended header.
struct TSArchiveEnd {
    std::int64_t start = -1;   // the leading header copy
    std::int64_t dataEnd = -1; // behind the last file's data
    std::int64_t trailer = -1; // where the trailing copy belongs
    std::int64_t end = -1;     // behind the trailing copy; -1 when a file header was not read
    std::int64_t missing = -1; // a file header that the end of the file cuts, or -1
    std::int64_t cutData = -1; // the data of the first file whose data it cuts, or -1
    char cutName[sizeof(TSFileHeader::name) + 1] = ""; // that file's name
};

// The end of the archive whose leading copy stands at start; its packages were read.
TSArchiveEnd tsArchiveEnd(TSArchive& archive, std::int64_t start);

// A file's length against where its archive ends.
enum class TSExtent {
    AS_BUILT, // it ends where the archive does, or where that is cannot be told
    CUT,      // it ends before the archive does
    GROWN,    // bytes follow the archive's end
};

// What a file of this length is against e. A file that ends in a file header is cut, even
// though the end behind that header cannot be known.
TSExtent tsExtentOf(const TSArchiveEnd& e, std::int64_t length);

// What a check of a whole opened file found: its digest, and its length held against where the
// archive ends by its records, so that a file cut short or added to is told from one changed
// inside. Without a digest the end is taken to be known only when the file stops in the zero
// fill or the trailing copy (which only a cut leaves there in part): such a file may have been
// added to by any other writer.
struct TSWholeCheck {
    TSDigestCheck digest;
    std::int64_t length = -1; // the file's length, -1 when it could not be had
    TSArchiveEnd end;
    TSExtent extent = TSExtent::AS_BUILT;
    bool holds() const { return extent == TSExtent::AS_BUILT && digest.holds(); }
};

TSWholeCheck tsWholeCheck(TSArchive& archive);

// The same check with the file read through handle, a second handle of the archive's own file
// (rtReopen), so that it can run on another thread beside a walk of the archive: the archive's
// records are only read.
TSWholeCheck tsWholeCheck(TSArchive& archive, int handle);
