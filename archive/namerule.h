// The rule by which extraction takes a file's name: the name must stay below the extraction
// root, and the target path joined with it must fit the reader's path limit. The extractor
// refuses what it names, and the builder refuses the same names before it writes them.
//
// The builder holds its names to a second, stricter rule as well: what the OS/2 file systems
// can create. The extractor leaves that to the file system it writes to, which refuses such a
// name when the file is made; archives written by other tools keep opening and listing.
#pragma once

#include <cstddef>
#include <cstdint>

enum class TSNameProblem : std::uint8_t {
    NONE,
    EMPTY,           // no name at all
    ZERO_BYTE,       // a zero byte inside the name (a builder's input only)
    ABSOLUTE,        // a separator first
    DRIVE,           // a ":" anywhere, which is taken for a drive
    PARENT,          // a ".." component
    EMPTY_COMPONENT, // an empty or "." component
    TOO_LONG,        // target path and name together over TSARC_MAX_PATH_LENGTH
    // What OS/2 cannot create (tsOs2NameProblem only):
    RESERVED_CHAR, // one of < > " | ? * (":" is DRIVE; "/" and "\" separate)
    CONTROL_CHAR,  // a byte below 32
    TRAILING_DOT,  // a component that ends in a dot or a space
    DEVICE_NAME,   // a component that names a device (CON, nul.txt, LPT1, CLOCK$, ...)
};

// Why name (nameLen bytes, "\" or "/" separated) is refused behind a target path of targetLen
// bytes, which is put directly in front of it; NONE when it is taken.
TSNameProblem tsNameProblem(std::size_t targetLen, const char* name, std::size_t nameLen);

// The extractor's rule, then what an OS/2 file system can create: no reserved or control
// character, no component that ends in a dot or a space, no component that is a device's name
// (with or without an extension, in any case). *at, when given, is set to the offset of the
// offending character or component (0 for the others).
TSNameProblem tsOs2NameProblem(std::size_t targetLen, const char* name, std::size_t nameLen,
                               std::size_t* at = nullptr);

// The problem in words: "absolute name", "path too long", ...
const char* tsNameProblemText(TSNameProblem problem);

struct TSFileHeader;

// The rule for the file of header behind targetPath (zero-terminated within the archive
// header's field); a name or target path without an end within its field is TOO_LONG.
TSNameProblem tsFileNameProblem(const char* targetPath, const TSFileHeader& header);
