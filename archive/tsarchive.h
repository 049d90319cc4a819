// The archive reader: finds an archive in a file of its own or behind an executable, reads its
// install script, package table and file catalogue, and extracts one package's files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/bslist.h"
#include "archive/crc.h"
#include "archive/installer.h"
#include "archive/limits.h"
#include "archive/pipeline.h"
#include "archive/records.h"
#include "archive/status.h"

// Callback modes and answers.
constexpr std::int16_t TSCB_PROGRESS = 1;
constexpr std::int16_t TSCB_NEXT_FILE = 3;
constexpr std::int16_t TSCB_FILE_ERROR = 5;
constexpr std::int16_t TSCB_ARCHIVE_ERROR = 6;
constexpr std::int16_t TSCB_ERROR_CODE = 7;
constexpr std::int16_t TSERR_BAD_FILE_MAGIC = -99;

// The region of the file in which open stopped.
enum class TSRegion : std::uint8_t {
    NONE,
    FILE,           // the file itself could not be opened
    ARCHIVE_HEADER, // finding or reading the archive header
    EXT_HEADER,     // the extended header behind it
    SCRIPT,         // the compressed install script
    EXT_DATA,       // the extended data block
    PACKAGE_TABLE,  // the package headers
    FILE_HEADER,    // a file header of a package
};

// A limit of limits.h that open met.
enum class TSLimit : std::uint8_t {
    NONE,
    CATALOGUE_ENTRIES, // file headers of all packages together
    EXT_DATA_SIZE,     // bytes of extended data
};

// Why open failed, beside its status: where it stopped and what it found there.
struct TSOpenFailure {
    std::int32_t status = 0;
    TSRegion region = TSRegion::NONE;
    std::int64_t offset = -1;  // file position of the record (or region) where it stopped
    std::int32_t package = -1; // PACKAGE_TABLE, FILE_HEADER: the package's place in the table
    std::int32_t file = -1;    // FILE_HEADER: the file's place in its package
    bool cut = false;          // the file ends before the region does
    TSLimit limit = TSLimit::NONE;
    std::int64_t found = 0;  // with a limit: the count or size that met it
    const char* detail = ""; // what is wrong with a damaged record, in words
};

// For a diagnosis: the first position below positions at which an archive header of a readable
// version (3 or 4) begins, or -1.
std::int64_t tsFindArchiveHeader(int handle, std::uint32_t positions);

// The region in words: "the archive header", "the package table", ...
const char* tsRegionName(TSRegion region);
// The limit's value, and its unit in words: "files in one archive", ...
std::int64_t tsLimitValue(TSLimit limit);
const char* tsLimitUnit(TSLimit limit);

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
    // For a diagnosis: opens the archive whose leading header copy stands at position at, as
    // its trailing copy would have led the reader there; the archive owns handle from then on.
    std::int32_t openLeadingAt(int handle, std::int64_t at);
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
    TSOpenFailure failure;     // why the latest open failed
    std::int64_t packageTable; // file position of the package table once open has found it

  private:
    std::int32_t readFrom(int handle, std::int64_t at); // readHeader behind the header at at
};

// The first package header of archive with index (the one that unpack takes), or null.
TSPackHeader* tsFindPackage(TSArchive& archive, std::int16_t index);

// Called by libbz2 on an internal error: ends the process with exit code 98.
extern "C" void bz_internal_error(int errcode);
