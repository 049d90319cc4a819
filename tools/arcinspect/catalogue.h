// What the inspector's modes share: the packages as the reader found them, and the words for
// where a walk over a package's file headers stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archive/tsarchive.h"

namespace inspect {

// A package's and a file's name as printed: control characters and escape sequences made
// visible (\xHH).
std::string shownPackageName(const TSPackHeader& pack);
std::string shownFileName(const TSFileHeader& header);

// Names and texts are stored in OS/2 code page codePage (--codepage): from now on they are
// shown, and extracted, in this machine's encoding. False with the reason when the conversion
// cannot be had.
bool useCodePage(const std::string& codePage, std::string& reason);

// A stored text (a name, the target path, an info text) as printed: in this machine's
// encoding with --codepage, its control characters made visible; a text that the encoding
// cannot hold, or without --codepage one that is not plain text, with the bytes escaped.
std::string shownText(const std::string& stored);

// The name of a file as this machine spells it: stored, or converted from the code page. False
// with why when this machine's encoding cannot hold it.
bool hostName(const std::string& stored, std::string& host, std::string& why);

// "1 file", "3 files": a count with its noun, singular for one.
std::string counted(long long n, const std::string& noun);

// Whether the end of a file of length bytes cuts a file header at offset at (length < 0: not
// known, nothing is cut). The reader takes such a header as far as it goes, the rest as zero,
// so what it holds must not be believed.
bool cutsHeader(std::int64_t length, std::int64_t at);

// "truncated: the file ends at offset L, before (or inside) file header N of M at offset A":
// pack's file header N (file, from 0) at offset at, cut by the file's end at length.
std::string cutHeaderText(std::int64_t length, const TSPackHeader& pack, int file, std::int64_t at);

// Where the reader's walk of pack stopped, in words: "truncated: the file ends at offset N,
// before file header 2 of 5 at offset M" or "damaged at offset N: no file header here".
std::string stopText(const TSArchive& archive, const TSPackHeader& pack, const TSWalkStop& stop);

// After a walk that stopped early: prints "[index name] N files not reached: text" for the
// files of pack behind the one it stopped at (and behind that one too, unless it had a verdict
// of its own) and gives N.
int reportNotReached(const TSArchive& archive, const TSPackHeader& pack, const TSWalkStop& stop);

// Calls visit for every package header in table order.
void forEachPackage(TSArchive& archive, const std::function<void(const TSPackHeader&)>& visit);

} // namespace inspect
