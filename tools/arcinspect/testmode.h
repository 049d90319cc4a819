// What -t and -x share: the label of a file for its verdict line and the progress line.
#pragma once

#include <cstdint>
#include <string>

#include "archive/tsarchive.h"
#include "tools/arcinspect/modes.h"
#include "tools/common/cli.h"

namespace inspect {

// Checks the digest of the whole file and prints its verdict line (with -q only a bad one);
// false when the file is not as it was built. Works on an archive whose open failed past its
// header, too.
bool testDigest(TSArchive& archive, const Options& o);

// "[30000 Tamsel] tamsel.exe": the package each file belongs to, on every line.
std::string fileLabel(const TSPackHeader& pack, const TSFileHeader& file);

// What -v adds to a file's verdict: " (bzip2, 40000 bytes, 40523 compressed)".
std::string fileDetail(const TSFileHeader& file);

// The state behind the progress line of one file.
struct FileProgress {
    cli::ProgressLine* line;
    const char* verb;
    const std::string* label;
    std::uint64_t total; // compressed bytes of the file
};

// A ProgressFn for decodeFile: "testing [..] name: 1.0 MiB of 3.0 MiB".
void showProgress(std::uint64_t consumed, void* user);

} // namespace inspect
