// Builds small executables for mkexe and the tests: a DOS header, a linear header and a
// non-resident name table whose first entry is the module description. The headers are the
// probe's own records (exeprobe/exerecords.h) with the fields it reads filled in; everything
// else is zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exeprobe/exerecords.h"

namespace exeimage {

// What to put where. The defaults give an OS/2 "LX" executable behind a DOS stub whose
// relocation-table offset is 64, as the linkers of the platform write them.
struct ExeSpec {
    bool dosStub = true; // false: the linear header starts at position 0
    std::string dosSignature = "MZ";
    std::uint16_t relocOffset = 64;
    std::uint32_t newHeaderPos =
        128; // the DOS header's new-header position; the linear header goes here
    std::string linearSignature = "LX"; // empty: no header written at newHeaderPos
    std::uint8_t osType = 1;
    // Position of the non-resident name table that the linear header names; unset: right
    // behind the linear header, where the table is then written.
    std::optional<std::uint32_t> nameTablePos;
    std::string description;
    std::optional<std::uint8_t> lengthByte; // unset: description.size(), kept below 256
    std::optional<std::size_t> cutAt;       // cut the file to this many bytes
};

// Where the builder put things, so that tests can cut a file at each of them.
struct ExeImage {
    std::vector<unsigned char> bytes;
    std::uint32_t linearPos = 0;    // start of the linear header
    std::uint32_t nameTablePos = 0; // position stored in the linear header
};

using ::EXE_DOS_HEADER_SIZE;
using ::EXE_LINEAR_HEADER_SIZE;

ExeImage buildExe(const ExeSpec& recipe);

// The build-level description "@#Tamsel:<version>#@<text>".
std::string tamselDescription(const std::string& version,
                              const std::string& text = "Tamsel installer");

// An OS/2 "LX" executable with a Tamsel build-level description, as TAMSEL.EXE carries one.
std::vector<unsigned char> makeInstallerExe(const std::string& version,
                                            const std::string& text = "Tamsel installer");

} // namespace exeimage
