// The inspector's own decoder of one file's data: reads exactly the header's compSize bytes
// from the archive, decodes them by the file's method, hands every decoded piece to a sink
// (which may discard it) and checks the checksum. Its verdicts tell a truncated archive from
// damaged data and from a failed write, with the archive offset where it went wrong.
#pragma once

#include <cstdint>
#include <string>

#include "archive/records.h"
#include "archive/tsarchive.h"

namespace inspect {

// Where decoded bytes go. write gives false when fewer than n bytes could be stored.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual bool write(const void* data, std::uint32_t n) = 0;
    virtual int hostError() const { return 0; } // errno of the last failed write, or 0
};

// A sink that keeps nothing.
class Discard : public Sink {
  public:
    bool write(const void*, std::uint32_t) override { return true; }
};

enum class Outcome {
    OK,
    TRUNCATED,      // the archive ends before the file's data do
    DAMAGED,        // the data do not decode, or decode to the wrong bytes
    UNKNOWN_METHOD, // a method this system cannot decode
    READ_FAILED,    // the archive could not be read
    WRITE_FAILED,   // the sink took fewer bytes than given (a full disk)
    NO_MEMORY,
};

struct FileResult {
    Outcome outcome = Outcome::OK;
    std::int64_t offset = 0; // archive offset where it went wrong
    std::string detail;      // what went wrong, for people
    int hostError = 0;       // errno of a failed read or write, or 0
};

// Called after each chunk with the compressed bytes consumed so far.
typedef void (*ProgressFn)(std::uint64_t consumed, void* user);

// Decodes the file whose data start at dataPos of the opened archive, with its checksum table.
FileResult decodeFile(const TSArchive& archive, const TSFileHeader& header, std::int64_t dataPos,
                      Sink& sink, ProgressFn progress, void* user);

// The verdict for people: "OK", "truncated: ...", "damaged at offset N: ..." and so on.
std::string describe(const FileResult& result);

} // namespace inspect
