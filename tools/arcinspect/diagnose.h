// Why an archive could not be opened, in words: the file is missing or unreadable, it is not
// an archive, it is truncated (the header is there but the file ends before what it describes
// does), it is damaged (with the offset of the bad part), or it is beyond a limit of the
// reader. The words format what the reader found (TSArchive::failure).
#pragma once

#include <cstdint>
#include <string>

#include "archive/tsarchive.h"

namespace inspect {

// The reason for a failed open of path, which gave status and left its findings in failed.
// withCode adds the reader's status code and name, for a bug report (-v).
std::string openFailure(TSArchive& failed, const std::string& path, std::int32_t status,
                        bool withCode);

} // namespace inspect
