// The digest of a finished archive, computed over the file as written and stored in the
// reserved bytes of both extended-header copies (archive/digest.h says what it covers). It
// runs over the output after the build, whatever wrote the records.
#pragma once

#include <cstdint>
#include <string>

#include "archive/digest.h"
#include "tools/arcbuild/arcbuild.h"

namespace arcbuild {

// Seals the archive in the file open on fd (for reading and writing); its digest goes to
// digest. False with a reason when the archive has no trailing copy to carry a digest, or the
// file cannot be read or written.
bool sealDigest(int fd, std::uint8_t digest[TSDIGEST_SIZE], std::string* error);

// The SHA-256 of the whole file open on fd, as sha256sum gives it (lower-case hex): the value a
// user compares with a published checksum. False with a reason when it cannot be read.
bool fileSha256(int fd, std::string& hex, std::string* error);

// The same for an archive in memory (fixtures).
bool sealDigest(Bytes& archive, std::uint8_t* digest = nullptr, std::string* error = nullptr);

} // namespace arcbuild
