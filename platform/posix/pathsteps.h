// Internal to the POSIX backend: the steps that every call on a host path shares. Splitting a
// path into its directory and last name, opening that directory under the trust rule, the
// descriptor paths (/proc/self/fd/N) by which a held directory or an opened file is named, and
// telling whether two looks saw one file.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "platform/os2.h"

namespace os2posix {

// hostPath without trailing slashes ("/" stays).
std::string trimmedHostPath(const std::string& hostPath);

// hostPath's directory ("." for a bare name, "/" at the root) and last component, trailing
// slashes trimmed. False when there is no last name to take ("", "/", "." or "..").
bool splitHostPath(const std::string& hostPath, std::string& dir, std::string& name);

// The path that names descriptor fd of this process, and the path below it.
std::string descriptorPath(int fd);
std::string descriptorPath(int fd, const std::string& below);

// The descriptor N of a host path that starts /proc/self/fd/N (followed by "/" or nothing),
// else -1; *rest (when given) gets the offset of what follows N.
int descriptorOfPath(const std::string& hostPath, std::size_t* rest = nullptr);

// Two looks at the same file.
bool sameFile(const struct stat& a, const struct stat& b);

// The code for a failed walk under the trust rule: a refusal by the rule is
// ERROR_ACCESS_DENIED, a directory on the way that may not be searched searchDenied (what that
// means depends on what the walk was for), anything else as dirErrnoToOs2 says.
APIRET walkFailureToOs2(bool refused, int err, APIRET searchDenied);

// Opens the directory that holds hostPath under the trust rule, with flags (O_DIRECTORY is
// added): fd gets it and name the last component. NO_ERROR, ERROR_INVALID_NAME when hostPath
// has no last name, else walkFailureToOs2's code.
APIRET openParentSafe(const std::string& hostPath, int flags, APIRET searchDenied, int& fd,
                      std::string& name);

} // namespace os2posix
