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
