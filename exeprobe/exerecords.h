// The two executable headers that the probe reads, as records: the DOS header at the start of
// the file and the linear header at the position that the DOS header names. Fields are
// little-endian with alignment 1 (platform/lefield.h), so the probe reads a header copy and
// the image builder writes one through the same fields; only the fields the probe uses have
// names, and sizes and offsets are locked below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/lefield.h"

constexpr std::uint32_t EXE_DOS_HEADER_SIZE = 64;
constexpr std::uint32_t EXE_LINEAR_HEADER_SIZE = 196;
constexpr std::uint16_t EXE_DOS_SIGNATURE = 0x5A4D; // "MZ"
// A relocation-table offset of at least this means that a new header exists.
constexpr std::uint16_t EXE_MIN_RELOC_FOR_NEW_HEADER = 64;

struct ExeDosHeader {
    le::U16 signature; // "MZ"
    std::uint8_t unused1[22];
    le::U16 relocOffset; // relocation-table offset
    std::uint8_t unused2[34];
    le::U32 newHeader; // file position of the new header
};

struct ExeLinearHeader {
    char signature[2]; // "LX" or "LE"
    std::uint8_t unused1[8];
    std::uint8_t osType; // low byte of the OS type word
    std::uint8_t unused2[125];
    le::U32 nameTable; // file position of the non-resident name table; 0: none
    std::uint8_t unused3[56];
};

static_assert(alignof(ExeDosHeader) == 1 && sizeof(ExeDosHeader) == EXE_DOS_HEADER_SIZE,
              "ExeDosHeader layout");
static_assert(offsetof(ExeDosHeader, relocOffset) == 24 && offsetof(ExeDosHeader, newHeader) == 60,
              "ExeDosHeader offsets");
static_assert(alignof(ExeLinearHeader) == 1 && sizeof(ExeLinearHeader) == EXE_LINEAR_HEADER_SIZE,
              "ExeLinearHeader layout");
static_assert(offsetof(ExeLinearHeader, osType) == 10 &&
                  offsetof(ExeLinearHeader, nameTable) == 136,
              "ExeLinearHeader offsets");
