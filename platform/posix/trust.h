// Internal to the POSIX backend: the checks behind rtOpenTrusted and rtOpenOwnExecutable.
#pragma once

#include <string>

namespace os2posix {

// Opens hostPath for reading when it passes the trust rule of platform/trusted.h: a handle of
// 3 or more (close-on-exec, blocking reads), or -1.
int openTrusted(const std::string& hostPath);

// Whether the open descriptor fd passes the rule, given the host path it was opened under (its
// directory is checked).
bool isTrustedOpenFile(int fd, const std::string& hostPath);

} // namespace os2posix
