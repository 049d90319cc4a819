// Internal to the POSIX backend: the checks behind rtOpenTrusted and rtOpenOwnExecutable, and
// the owner and directory rules that the temporary directory shares with them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace os2posix {

// The user themselves or root.
bool trustedOwner(uid_t uid);

// A directory that others may not write to, or one with the sticky bit, which keeps them from
// renaming or removing what is not theirs.
bool trustedDirectoryStatus(const struct stat& st);

// Opens hostPath for reading when it passes the trust rule of platform/trusted.h: a handle of
// 3 or more (close-on-exec, blocking reads), or -1.
int openTrusted(const std::string& hostPath);

// Whether the open descriptor fd passes the rule, given the host path it was opened under (its
// directory is checked).
bool isTrustedOpenFile(int fd, const std::string& hostPath);

} // namespace os2posix
