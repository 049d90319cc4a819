// What the inspector's modes share: the packages as the reader found them, and a walk over one
// package's file headers that says where and why it stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archive/tsarchive.h"

namespace inspect {

std::string packageName(const TSPackHeader& pack);
std::string fileName(const TSFileHeader& header);
// The same as printed: control characters and escape sequences made visible (\xHH).
std::string shownPackageName(const TSPackHeader& pack);
std::string shownFileName(const TSFileHeader& header);

// Called per file header with its position and the position of its data; false stops the walk.
typedef std::function<bool(const TSFileHeader& header, std::int64_t headerPos,
                           std::int64_t dataPos)>
    FileVisitor;

// Visits the file headers of pack in order. Gives true when every one was read and checked;
// false with error set ("truncated: ..." or "damaged at offset N: ...") otherwise.
bool walkPackage(TSArchive& archive, const TSPackHeader& pack, const FileVisitor& visit,
                 std::string& error);

// After a walk that stopped early: prints "[index name] N file(s) not reached: error" for the
// files of pack behind the visited ones and gives N.
int reportNotReached(const TSPackHeader& pack, int visited, const std::string& error);

// Calls visit for every package header in table order.
void forEachPackage(TSArchive& archive, const std::function<void(const TSPackHeader&)>& visit);

} // namespace inspect
