// The archive reader: finds an archive in a file of its own or behind an executable, reads its
// install script, package table and file catalogue, and extracts one package's files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/bslist.h"
#include "archive/crc.h"
#include "archive/installer.h"
#include "archive/records.h"
#include "archive/status.h"

// Callback modes and answers.
constexpr std::int16_t TSCB_PROGRESS = 1;
constexpr std::int16_t TSCB_NEXT_FILE = 3;
constexpr std::int16_t TSCB_FILE_ERROR = 5;
constexpr std::int16_t TSCB_ARCHIVE_ERROR = 6;
constexpr std::int16_t TSCB_ERROR_CODE = 7;
constexpr std::int32_t TSACT_CANCEL = 1;
constexpr std::int32_t TSACT_RETRY = 2;
constexpr std::int32_t TSACT_EXTRACT = 4;
constexpr std::int32_t TSACT_SKIP = 5;
constexpr std::int16_t TSERR_BAD_FILE_MAGIC = -99;

constexpr std::uint32_t EXTRACT_BUFFER_SIZE = 24576;

// What open allocates beyond what the file's length allows. A sparse file can claim any length
// without holding the bytes, so these absolute limits, far above any real archive, bound what a
// hostile one makes the reader allocate; open checks them before it allocates and refuses with
// TSARC_OUT_OF_MEMORY.
constexpr std::int64_t TSARC_MAX_CATALOGUE_ENTRIES = 65536; // file headers of all packages
constexpr std::int32_t TSARC_MAX_EXT_DATA_SIZE = 16 * 1024 * 1024;
// The script's sizes are 16-bit fields: no script can be larger.
constexpr std::int32_t TSARC_MAX_SCRIPT_SIZE = 32767;

// The outcome of one attempt at a file: what the decoders give back, and what unpack keeps in
// lastResult for a callback that wants to know why an attempt failed. Its numbers are its own,
// apart from bzip2's codes and from the reader's status codes.
enum class TSOutcome : std::uint8_t {
    COMPLETE,          // every byte written, and the checksum matches
    SHORT_WRITE,       // a write moved fewer bytes than given (the medium is full)
    READ_FAILED,       // a read of the archive failed or ended before the file's data did
    CHECKSUM_MISMATCH, // the bytes written do not match the header's crc
    OUTPUT_LIMIT,      // the data decode to more than the header's origSize
    BZIP2_ERROR,       // the stream is damaged, cut short or followed by data: see bzip2Code
    BAD_SIZE,          // the header's origSize or compSize is negative
    NO_MEMORY,         // a buffer could not be allocated
    NAME_REFUSED,      // unpack only: the name leaves the extraction root or is too long
    OPEN_FAILED,       // unpack only: the output file could not be created
};

struct TSDecodeResult {
    TSOutcome outcome;
    int bzip2Code; // the library's negative code for BZIP2_ERROR, else 0

    bool complete() const { return outcome == TSOutcome::COMPLETE; }
};

// A short text for the outcome, for tools that report it.
const char* tsOutcomeName(TSOutcome outcome);

typedef std::int32_t (*TSArchiveCallback)(std::int16_t mode, std::int16_t value,
                                          TSFileHeader* header, void* user);

class TSArchive : public BSRoot {
  public:
    TSArchive();
    ~TSArchive() override; // does not close archiveHandle: call close first

    // Opening and catalogue.
    std::int32_t open(const char* path);
    // open on a file that the caller has opened for reading (a runtime handle, or -1 for a
    // failed open); the archive owns the handle from then on, as after open.
    std::int32_t openHandle(int handle);
    std::int32_t readHeader(int handle);
    std::int32_t readPackHeaders(int handle);
    std::int32_t readFileHeaders(int handle);
    void close();
    static std::int16_t percentage(std::int32_t done, std::int32_t total);

    // Extraction.
    void setCallback(TSArchiveCallback cb, void* user);
    std::int32_t unpack(std::int16_t packageIndex);
    void makeDirectories(const char* path);
    typedef void (*FileHeaderVisitor)(TSFileHeader* header, void* user);
    std::int16_t walkFileHeaders(TSPackHeader* pack, FileHeaderVisitor visit, void* user);

    // Decoders: COMPLETE when the file is written whole and its checksum matches.
    TSDecodeResult extractStored(TSFileHeader* header);
    TSDecodeResult extractBzip2(TSFileHeader* header);

    TSArcHeader header;
    TSArcExtHeader extHeader;
    BSList files;       // TSFileLI items
    BSList packHeaders; // TSPackHeaderLI items
    int archiveHandle;
    int outputHandle;
    char* script;
    char* extendedData;
    TSArchiveCallback callback;
    void* callbackUser;
    std::uint32_t crcTable[256];
    TSDecodeResult lastResult; // of the latest extraction attempt
};

// Called by libbz2 on an internal error: ends the process with exit code 98.
extern "C" void bz_internal_error(int errcode);
