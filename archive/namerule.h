// The rule by which extraction takes a file's name: the name must stay below the extraction
// root, and the target path joined with it must fit the reader's path limit. The extractor
// refuses what it names, and the builder refuses the same names before it writes them.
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
};

// Why name (nameLen bytes, "\" or "/" separated) is refused behind a target path of targetLen
// bytes, which is put directly in front of it; NONE when it is taken.
TSNameProblem tsNameProblem(std::size_t targetLen, const char* name, std::size_t nameLen);

// The problem in words: "absolute name", "path too long", ...
const char* tsNameProblemText(TSNameProblem problem);

struct TSFileHeader;

// The rule for the file of header behind targetPath (zero-terminated within the archive
// header's field); a name or target path without an end within its field is TOO_LONG.
TSNameProblem tsFileNameProblem(const char* targetPath, const TSFileHeader& header);
