// The fixed-size records of the archive format. Every field is little-endian with alignment 1
// (platform/lefield.h), so a record can be read straight from file bytes whatever the host's
// byte order, and its size and offsets are locked below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/lefield.h"

// The length of the zero-terminated text in a fixed-width field, never looking past the field:
// the field's width when it holds no terminator.
std::size_t tsFieldLength(const char* field, std::size_t width);

constexpr std::uint8_t TSARC_MAGIC[4] = {0x77, 0x04, 0x02, 0xBE};
// Kept in a U16 field, so it stands in the file as the bytes 12 F0, whereas TSARC_MAGIC is a byte
// array in file order.
constexpr std::uint16_t TSFILE_MAGIC = 0xF012;
// The static_asserts at the end state the record sizes as literals of their own, so a changed
// record needs its new size both here and there.
constexpr std::uint32_t TSARC_HEADER_SIZE = 532;
constexpr std::uint32_t TSARC_EXT_HEADER_SIZE = 40;
constexpr std::uint32_t TSARC_TRAILER_ALIGN = 512;
constexpr std::uint32_t TSPACK_HEADER_SIZE = 48;
constexpr std::uint32_t TSFILE_HEADER_SIZE = 285;
// File data methods: the bytes as they stand, or one bzip2 stream.
constexpr std::int16_t TSMETHOD_STORED = 0;
constexpr std::int16_t TSMETHOD_BZIP2 = 1;
constexpr std::uint32_t TSCRC_POLYNOMIAL = 0xEBD88320u;
constexpr std::uint32_t TSCRC_START = 0xFFFFFFFFu;

struct TSArcHeader {
    std::uint8_t magic[4];
    le::S16 version;
    // A path may fill all 256 bytes without a terminator, so its length has to come from
    // tsFieldLength, as in makeDirectories, and not from strlen.
    char targetPath[256];
    char infoText1[64];
    char infoText2[64];
    char infoText3[128];
    le::S16 infoWord1;
    le::S16 infoWord2;
    le::S16 packageCount;
    le::S16 scriptSize;
    le::S16 compScriptSize;
    le::S32 extDataSize;
};

struct TSArcExtHeader {
    le::S32 size;
    le::S32 archiveOffset;
    // tsDigestVerify compares these bytes in the leading and trailing copies of the record when
    // either carries a digest; a difference makes the result MISMATCH.
    std::uint8_t reserved[32];
};

struct TSPackHeader {
    // findPackage matches this value, not the place in the list; when two packages share an index,
    // the first one listed is found.
    le::S16 index;
    le::S16 fileCount;
    le::S32 firstFileHeader;
    le::S32 origSize;
    le::S32 compSize;
    char name[32];
};

struct TSFileHeader {
    le::U16 magic;
    le::U16 spare;
    le::S16 method;
    le::S16 package;
    le::S32 origSize;
    // Signed, so a damaged header can hold a negative size; extractWith passes 0 to its source in
    // that case.
    le::S32 compSize;
    le::U32 crc;
    char name[256];
    le::S32 fileTime;
    le::S32 fileTime2;
    std::uint8_t spareByte;
};

// Alignment 1 rules out padding, so the size is the plain sum of the fields: 4 + 2 + 256 + 64 + 64
// + 128 + 5 * 2 + 4 = 532.
static_assert(alignof(TSArcHeader) == 1 && sizeof(TSArcHeader) == 532, "TSArcHeader layout");
static_assert(
    offsetof(TSArcHeader, version) == 4 && offsetof(TSArcHeader, targetPath) == 6 &&
        offsetof(TSArcHeader, infoText1) == 262 && offsetof(TSArcHeader, infoText2) == 326 &&
        offsetof(TSArcHeader, infoText3) == 390 && offsetof(TSArcHeader, infoWord1) == 518 &&
        offsetof(TSArcHeader, infoWord2) == 520 && offsetof(TSArcHeader, packageCount) == 522 &&
        offsetof(TSArcHeader, scriptSize) == 524 && offsetof(TSArcHeader, compScriptSize) == 526 &&
        offsetof(TSArcHeader, extDataSize) == 528,
    "TSArcHeader offsets");
static_assert(alignof(TSArcExtHeader) == 1 && sizeof(TSArcExtHeader) == 40, "TSArcExtHeader");
static_assert(offsetof(TSArcExtHeader, archiveOffset) == 4 &&
                  offsetof(TSArcExtHeader, reserved) == 8,
              "TSArcExtHeader offsets");
static_assert(alignof(TSPackHeader) == 1 && sizeof(TSPackHeader) == 48, "TSPackHeader layout");
static_assert(offsetof(TSPackHeader, fileCount) == 2 &&
                  offsetof(TSPackHeader, firstFileHeader) == 4 &&
                  offsetof(TSPackHeader, origSize) == 8 && offsetof(TSPackHeader, compSize) == 12 &&
                  offsetof(TSPackHeader, name) == 16,
              "TSPackHeader offsets");
// With native integers in place of the byte fields, a usual 4-byte alignment would round this odd
// size up to 288, and reading by sizeof would run into the data behind the header.
static_assert(alignof(TSFileHeader) == 1 && sizeof(TSFileHeader) == 285, "TSFileHeader layout");
static_assert(offsetof(TSFileHeader, spare) == 2 && offsetof(TSFileHeader, method) == 4 &&
                  offsetof(TSFileHeader, package) == 6 && offsetof(TSFileHeader, origSize) == 8 &&
                  offsetof(TSFileHeader, compSize) == 12 && offsetof(TSFileHeader, crc) == 16 &&
                  offsetof(TSFileHeader, name) == 20 && offsetof(TSFileHeader, fileTime) == 276 &&
                  offsetof(TSFileHeader, fileTime2) == 280 &&
                  offsetof(TSFileHeader, spareByte) == 284,
              "TSFileHeader offsets");
