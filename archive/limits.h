// The reader's limits: what it opens and extracts, and so what the builder writes. Some come
// from the widths of the format's fields; the others bound what open allocates beyond what the
// file's length allows. A sparse file can claim any length without holding the bytes, so these
// absolute limits bound what a hostile archive makes the reader allocate; open checks them
// before it allocates and refuses with TSARC_OUT_OF_MEMORY.
#pragma once

#include <cstdint>

// Packages of an archive and files of a package: signed 16-bit counts.
constexpr std::int32_t TSARC_MAX_PACKAGES = 32767;
constexpr std::int32_t TSARC_MAX_PACKAGE_FILES = 32767;
// File headers of all packages together, each a catalogue entry of its own.
constexpr std::int64_t TSARC_MAX_CATALOGUE_ENTRIES = 1048576;
// The install script, compressed and decompressed: signed 16-bit sizes.
constexpr std::int32_t TSARC_MAX_SCRIPT_SIZE = 32767;
// The extended data block, held in memory while the archive is open.
constexpr std::int32_t TSARC_MAX_EXT_DATA_SIZE = 64 * 1024 * 1024;
// A file name, and the target path joined with it: both end within a 256-byte text.
constexpr std::uint32_t TSARC_MAX_NAME_LENGTH = 255;
constexpr std::uint32_t TSARC_MAX_PATH_LENGTH = 255;
// Positions and sizes are signed 32-bit: the largest archive file, executable in front
// included, and so the largest single file.
constexpr std::uint64_t TSARC_MAX_ARCHIVE_LENGTH = 0x7FFFFFFF;
