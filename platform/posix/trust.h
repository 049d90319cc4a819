// Internal to the POSIX backend: the one rule for "nobody else can change this", applied to the
// files that may hold the installer's archive, to the temporary directory and to the programs
// that a session starts.
//
// An entry is safe when it and every directory above it up to the root belong to the user or
// root and cannot be written by anybody else: a group may write only when it is the user's or
// root's alone (no other member listed, no other account's primary group), and an ACL grants
// writing to nobody else either (see safeEntry); a directory that
// others may write to must have the sticky bit, which keeps them from renaming or removing
// what is not theirs. A symbolic link on the way must belong to the user or root, and counts
// by where it leads, which must pass the rule as well.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace os2posix {

// The user themselves or root.
bool trustedOwner(uid_t uid);

// Whether st, an entry on a checked path, passes the rule by its owner and mode alone: right for
// a link, and for an entry that has no ACL beyond its mode.
bool safeEntry(const struct stat& st);
// Whether the entry open as fd (any descriptor, O_PATH too), whose status is st, passes the rule
// by itself: owner, mode and, when it has one, its ACL. An ACL passes when none of its entries
// (named users, named groups, the owning group, through the mask) lets anybody but the user and
// root write; a directory's default ACL counts for what will be made in it.
bool safeEntry(int fd, const struct stat& st);

// What a walk judges. Every walk follows a link only when it is the user's or root's (a refusal
// otherwise), and counts at most 40 links on one path.
struct WalkRule {
    // Every directory on the way, its start up to the root, and the entry opened must pass the
    // rule (a link swapped in under the walk is refused). Without it only links are judged, and
    // a component swapped for a link under the walk is looked at again.
    bool judgeEntries = true;
    // A missing directory on the way is made (mode 0777 less the umask) and looked at again.
    bool makeMissing = false;
};

// Opens hostPath one component at a time under rule, with flags for the last component
// (O_NOFOLLOW is added; with rule.judgeEntries its kind is checked: a directory when
// wantDirectory, else a regular file). A descriptor (close-on-exec), or -1 with errno set;
// *refused (when given) tells a refusal by the rule (errno EACCES) from a failed look-up. A path
// that starts /proc/self/fd/N starts at descriptor N itself.
int openWalked(const std::string& hostPath, int flags, bool wantDirectory, const WalkRule& rule,
               bool* refused = nullptr);

// Opens hostPath, every directory on the way and every link checked, with flags (O_NOFOLLOW is
// added for the last component, whose kind is then checked: a directory when wantDirectory,
// else a regular file). A descriptor (close-on-exec), or -1 with errno set; *refused (when
// given) tells a refusal by the rule (errno EACCES) from a failed look-up. A path that starts
// /proc/self/fd/N starts at descriptor N itself, with the directories above it checked.
int openSafe(const std::string& hostPath, int flags, bool wantDirectory, bool* refused = nullptr);

// Opens hostPath for reading when it is a safe regular file: a handle of 3 or more
// (close-on-exec, blocking reads, an open that never blocks on a FIFO), or -1. The file is held
// against writers while the handle is open (readhold.h): one that a process holds open for
// writing is refused (errno EAGAIN), and once a writer comes the handle's reads fail.
int openTrusted(const std::string& hostPath);

} // namespace os2posix
