// Why an archive could not be opened, in words: the file is missing or unreadable, it is not
// an archive, it is truncated (the header is there but the file ends before what it describes
// does), or it is damaged (with the offset of the bad part).
#pragma once

#include <cstdint>
#include <string>

namespace inspect {

// The reason for a failed TSArchive::open of path with the given status.
std::string openFailure(const std::string& path, std::int32_t status);

} // namespace inspect
