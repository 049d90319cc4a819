// The executable an archive is appended to, and an archive it may carry already.
#pragma once

#include <cstdint>
#include <string>

#include "tools/arcbuild/arcbuild.h"

namespace arcbuild {

// The position at which an archive that the reader finds in the file begins, or -1 when the
// reader finds none. bytes holds the whole file.
std::int64_t carriedArchive(const std::string& path, const Bytes& bytes);

} // namespace arcbuild
