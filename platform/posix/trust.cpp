// The trust rule. A path is walked from the root one component at a time through descriptors,
// each directory checked as it is opened, so the entry finally opened is the one whose way was
// checked, wherever a link led.
#include "platform/posix/trust.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/pathsteps.h"
#include "platform/posix/readhold.h"
#include "platform/posix/startcause.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace os2posix {

namespace {

// More links than this on one path are taken for a loop, as the kernel does.
constexpr int MAX_LINKS = 40;
// Looks at one component that changes kind under the walk (made, then swapped) before giving up.
constexpr int MAX_TRIES = 8;

// A group that nobody but the account can be in: an entry of the group database listing no
// other member, that is no other account's primary group, and that the account belongs to. A
// group without an entry is not known to be anybody's alone.
bool computePrivateGroup(gid_t gid, uid_t uid) {
    const passwd* owner = getpwuid(uid);
    const std::string name = owner != nullptr && owner->pw_name != nullptr ? owner->pw_name : "";
    const group* gr = name.empty() ? nullptr : getgrgid(gid);
    if (gr == nullptr) {
        return false;
    }
    bool member = false;
    for (char** m = gr->gr_mem; m != nullptr && *m != nullptr; ++m) {
        if (name != *m) {
            return false;
        }
        member = true;
    }
    bool alone = true;
    setpwent();
    while (const passwd* pw = getpwent()) {
        if (pw->pw_gid != gid) {
            continue;
        }
        if (pw->pw_uid == uid && name == pw->pw_name) {
            member = true;
        } else {
            alone = false;
            break;
        }
    }
    endpwent();
    return alone && member;
}

// The user's own group or root's: a group that only they can be in.
bool privateGroup(gid_t gid) {
    static std::vector<std::pair<gid_t, bool>> known;
    for (const auto& k : known) {
        if (k.first == gid) {
            return k.second;
        }
    }
    const bool mine = computePrivateGroup(gid, geteuid()) || computePrivateGroup(gid, 0);
    known.emplace_back(gid, mine);
    return mine;
}

bool safeDirectory(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && safeEntry(fd, st);
}

// Whether an ACL entry grants writing: 1, 0, or -1 when it cannot be read.
int grantsWrite(acl_entry_t entry) {
    acl_permset_t perms;
    return acl_get_permset(entry, &perms) == 0 ? acl_get_perm(perms, ACL_WRITE) : -1;
}

// Whether the entry's qualifier (a uid or gid) is one that may write.
template <typename Id, typename Allowed> int qualifierAllowed(acl_entry_t entry, Allowed allowed) {
    void* q = acl_get_qualifier(entry);
    if (q == nullptr) {
        return -1;
    }
    const bool ok = allowed(*static_cast<Id*>(q));
    acl_free(q);
    return ok ? 1 : 0;
}

// 1 when an entry of acl lets anybody but the user and root write, through the mask where the
// mask applies (named users, named groups, the owning group, here owningGroup); 0 when none
// does; -1 when the ACL cannot be read.
int othersMayWrite(acl_t acl, gid_t owningGroup) {
    acl_entry_t entry;
    bool maskWrites = true; // no mask: the group class is what its entries say
    for (int more = acl_get_entry(acl, ACL_FIRST_ENTRY, &entry); more == 1;
         more = acl_get_entry(acl, ACL_NEXT_ENTRY, &entry)) {
        acl_tag_t tag;
        if (acl_get_tag_type(entry, &tag) == 0 && tag == ACL_MASK) {
            maskWrites = grantsWrite(entry) == 1;
        }
    }
    for (int more = acl_get_entry(acl, ACL_FIRST_ENTRY, &entry); more != 0;
         more = acl_get_entry(acl, ACL_NEXT_ENTRY, &entry)) {
        acl_tag_t tag;
        const int writes = more < 0 ? -1 : grantsWrite(entry);
        if (writes < 0 || acl_get_tag_type(entry, &tag) != 0) {
            return -1;
        }
        int allowed = 1;
        if (writes == 0 || tag == ACL_USER_OBJ || tag == ACL_MASK) {
            continue;
        } else if (tag == ACL_OTHER) {
            allowed = 0;
        } else if (!maskWrites) {
            continue; // a group-class entry that the mask takes write from
        } else if (tag == ACL_USER) {
            allowed = qualifierAllowed<uid_t>(entry, trustedOwner);
        } else if (tag == ACL_GROUP) {
            allowed = qualifierAllowed<gid_t>(entry, privateGroup);
        } else if (tag == ACL_GROUP_OBJ) {
            allowed = privateGroup(owningGroup) ? 1 : 0;
        } else {
            allowed = 0; // an entry of a kind not known here
        }
        if (allowed != 1) {
            return allowed < 0 ? -1 : 1;
        }
    }
    return 0;
}

// Whether the ACL of type read through path lets nobody but the user, root and their own groups
// write.
bool aclPasses(const std::string& path, acl_type_t type, gid_t owningGroup) {
    acl_t acl = acl_get_file(path.c_str(), type);
    if (acl == nullptr) {
        return false;
    }
    const int others = othersMayWrite(acl, owningGroup);
    acl_free(acl);
    return others == 0;
}

// The size of the extended attribute name of the entry open as fd, read through path when fd
// is an O_PATH descriptor (which the f-calls do not take); -1 with errno set when it has none.
ssize_t attribute(int fd, const std::string& path, const char* name) {
    const ssize_t n = fgetxattr(fd, name, nullptr, 0);
    return n >= 0 || errno != EBADF ? n : getxattr(path.c_str(), name, nullptr, 0);
}

// 1 when the entry open as fd has an ACL beyond its mode (an access ACL, or for a directory a
// default one), 0 when not, -1 when that cannot be told. Most entries have no extended
// attribute at all, which one listing tells.
int extendedAcl(int fd, bool directory) {
    const std::string path = descriptorPath(fd);
    ssize_t names = flistxattr(fd, nullptr, 0);
    if (names < 0 && errno == EBADF) {
        names = listxattr(path.c_str(), nullptr, 0);
    }
    if (names <= 0) {
        return names == 0 || errno == ENOTSUP ? 0 : -1;
    }
    for (const char* name : {"system.posix_acl_access", "system.posix_acl_default"}) {
        if (attribute(fd, path, name) >= 0) {
            return 1;
        }
        if (errno != ENODATA && errno != ENOTSUP) {
            return -1;
        }
        if (!directory) {
            break; // only a directory has a default ACL
        }
    }
    return 0;
}

// The rule for an entry open as fd (any kind of descriptor, O_PATH too) whose extended ACL
// grants more than its mode shows: its mode's group bits are then the ACL's mask. Its access
// ACL decides for it (a sticky directory's users can rename or remove only their own entries,
// whatever the ACL lets them write); a directory's default ACL decides for what will be made
// in it, whose group is the directory's when it is set-group-ID and else the user's.
bool aclSafe(int fd, const struct stat& st) {
    const std::string path = descriptorPath(fd);
    const bool directory = S_ISDIR(st.st_mode);
    if ((st.st_mode & S_IWOTH) != 0 && !(directory && (st.st_mode & S_ISVTX) != 0)) {
        return false;
    }
    if (!(directory && (st.st_mode & S_ISVTX) != 0) &&
        !aclPasses(path, ACL_TYPE_ACCESS, st.st_gid)) {
        return false;
    }
    return !directory ||
           aclPasses(path, ACL_TYPE_DEFAULT, (st.st_mode & S_ISGID) != 0 ? st.st_gid : getegid());
}

// Opens the directory name of dirfd on the walk (O_NOFOLLOW in extra when no link may be
// followed): readable when the user may read it, so that its attributes are read through the
// descriptor itself, else for the path alone (a directory that the user may only search).
int openWalkDirectory(int dirfd, const char* name, int extra = 0) {
    const int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra);
    return fd >= 0 || errno != EACCES
               ? fd
               : openat(dirfd, name, O_PATH | O_DIRECTORY | O_CLOEXEC | extra);
}

// Checks fd, a directory, and every directory above it up to the root; fd stays open. 1 when
// all pass, 0 when one fails the rule, -1 (errno set) when one cannot be opened.
int safeUpToRoot(int fd) {
    int cur = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (cur < 0) {
        return -1;
    }
    for (;;) {
        struct stat here, above;
        if (fstat(cur, &here) != 0 || !S_ISDIR(here.st_mode) || !safeEntry(cur, here)) {
            close(cur);
            return 0;
        }
        const int up = openWalkDirectory(cur, "..");
        const int err = errno;
        close(cur);
        if (up < 0 || fstat(up, &above) != 0) {
            if (up >= 0) {
                close(up);
            }
            errno = err;
            return -1;
        }
        if (sameFile(here, above)) {
            close(up);
            return 1; // the root is its own parent
        }
        cur = up;
    }
}

// parts is a stack, the next component last: the components of path go on top, in order.
void pushComponents(std::vector<std::string>& parts, const std::string& path) {
    std::string::size_type end = path.size();
    for (;;) {
        const std::string::size_type slash =
            end == 0 ? std::string::npos : path.rfind('/', end - 1);
        const std::string::size_type start = slash == std::string::npos ? 0 : slash + 1;
        if (end > start && !(end - start == 1 && path[start] == '.')) {
            parts.push_back(path.substr(start, end - start));
        }
        if (slash == std::string::npos) {
            return;
        }
        end = slash;
    }
}

// Set when the walk refused something by the rule rather than failing to look it up.
bool ruleRefused = false;

int fail(int fd, int err) {
    if (fd >= 0) {
        close(fd);
    }
    if (err == EACCES) {
        ruleRefused = true;
    }
    errno = err;
    return -1;
}

// A look-up that the kernel refused: no permission to search, not the rule.
int lookupFailed(int fd, int err) {
    if (fd >= 0) {
        close(fd);
    }
    errno = err;
    return -1;
}

// fd, a start other than the root, once it and the directories above it pass; else -1.
int checkedStart(int fd) {
    if (fd < 0) {
        return -1;
    }
    const int safe = safeUpToRoot(fd);
    return safe == 1 ? fd : safe == 0 ? fail(fd, EACCES) : lookupFailed(fd, errno);
}

// The directory the walk starts in: the root, the current directory or, for /proc/self/fd/N,
// descriptor N; when judge is set, the start and the directories above it are checked.
int openStart(std::string& path, bool judge) {
    std::size_t rest = 0;
    const int n = descriptorOfPath(path, &rest);
    int fd = -1;
    if (n >= 0) {
        fd = openWalkDirectory(n, ".");
        path.erase(0, rest);
    } else if (!path.empty() && path[0] == '/') {
        fd = openWalkDirectory(AT_FDCWD, "/");
        return judge && fd >= 0 && !safeDirectory(fd) ? fail(fd, EACCES) : fd;
    } else {
        fd = openWalkDirectory(AT_FDCWD, ".");
    }
    return judge ? checkedStart(fd) : fd;
}

int walk(const std::string& hostPath, int flags, bool wantDirectory, const WalkRule& rule);

} // namespace

bool trustedOwner(uid_t uid) {
    return uid == geteuid() || uid == 0;
}

bool safeEntry(const struct stat& st) {
    if (!trustedOwner(st.st_uid)) {
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        return true; // a link's own mode means nothing; where it leads is checked
    }
    // Whoever may write to a sticky directory can rename or remove only their own entries,
    // which the owner rule refuses.
    if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
        return true;
    }
    return (st.st_mode & S_IWOTH) == 0 && ((st.st_mode & S_IWGRP) == 0 || privateGroup(st.st_gid));
}

bool safeEntry(int fd, const struct stat& st) {
    if (!trustedOwner(st.st_uid) || S_ISLNK(st.st_mode)) {
        return safeEntry(st);
    }
    const int extended = extendedAcl(fd, S_ISDIR(st.st_mode));
    if (extended == 0) {
        return safeEntry(st); // no ACL beyond the mode
    }
    return extended > 0 && aclSafe(fd, st); // an ACL that cannot be read is not trusted
}

int openWalked(const std::string& hostPath, int flags, bool wantDirectory, const WalkRule& rule,
               bool* refused) {
    ruleRefused = false;
    const int fd = walk(hostPath, flags, wantDirectory, rule);
    if (refused != nullptr) {
        *refused = fd < 0 && ruleRefused;
    }
    return fd;
}

int openSafe(const std::string& hostPath, int flags, bool wantDirectory, bool* refused) {
    return openWalked(hostPath, flags, wantDirectory, WalkRule{}, refused);
}

namespace {

int walk(const std::string& hostPath, int flags, bool wantDirectory, const WalkRule& rule) {
    std::string path = hostPath;
    int cur = openStart(path, rule.judgeEntries);
    if (cur < 0) {
        return -1;
    }
    std::vector<std::string> parts;
    pushComponents(parts, path);
    if (parts.empty()) {
        // The start itself, already checked: opened again with the flags asked for.
        if (!wantDirectory) {
            return lookupFailed(cur, EISDIR);
        }
        const int fd = openat(cur, ".", flags | O_DIRECTORY | O_CLOEXEC);
        const int err = errno;
        close(cur);
        errno = err;
        return fd;
    }
    int links = 0;
    int tries = 0;
    while (!parts.empty()) {
        const std::string name = parts.back();
        const bool last = parts.size() == 1;
        if (name == "..") {
            // The directories above this one were checked on the way down.
            parts.pop_back();
            const int up = last ? openat(cur, "..", flags | O_DIRECTORY | O_CLOEXEC)
                                : openWalkDirectory(cur, "..");
            const int err = errno;
            close(cur);
            if (up < 0) {
                return lookupFailed(-1, err);
            }
            if (last && !wantDirectory) {
                return lookupFailed(up, EISDIR);
            }
            cur = up;
            continue;
        }
        struct stat st;
        if (fstatat(cur, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !rule.makeMissing) {
                return lookupFailed(cur, errno);
            }
            if (mkdirat(cur, name.c_str(), 0777) != 0 && errno != EEXIST) {
                return lookupFailed(cur, errno);
            }
            if (++tries > MAX_TRIES) {
                return lookupFailed(cur, ELOOP);
            }
            continue; // looked at again: whatever stands there now is what counts
        }
        if (S_ISLNK(st.st_mode)) {
            if (!safeEntry(st)) {
                return fail(cur, EACCES);
            }
            if (++links > MAX_LINKS) {
                return fail(cur, ELOOP);
            }
            char target[PATH_MAX];
            const ssize_t n = readlinkat(cur, name.c_str(), target, sizeof target);
            if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) {
                return lookupFailed(cur, n < 0 ? errno : ENAMETOOLONG);
            }
            parts.pop_back();
            std::string text(target, static_cast<std::size_t>(n));
            pushComponents(parts, text);
            if (text[0] == '/') {
                close(cur);
                // "/" or a descriptor of this process, checked when the walk judges.
                cur = openStart(text, rule.judgeEntries);
                if (cur < 0) {
                    return -1;
                }
            }
            if (parts.empty()) {
                parts.push_back("."); // the link's target is the entry to open
            }
            continue;
        }
        const int next = last ? openat(cur, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC)
                              : openWalkDirectory(cur, name.c_str(), O_NOFOLLOW);
        const int err = errno;
        if (next < 0) {
            // Swapped for a link since it was looked at: a walk that judges only links looks
            // again; one that judges every entry refuses it.
            if (!rule.judgeEntries && (err == ENOTDIR || err == ELOOP) && ++tries <= MAX_TRIES &&
                fstatat(cur, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                continue;
            }
            close(cur);
            return err == ELOOP && rule.judgeEntries ? fail(-1, EACCES) : lookupFailed(-1, err);
        }
        close(cur);
        parts.pop_back();
        tries = 0;
        if (rule.judgeEntries) {
            struct stat opened;
            const bool kind =
                fstat(next, &opened) == 0 &&
                (!last || wantDirectory ? S_ISDIR(opened.st_mode) : S_ISREG(opened.st_mode));
            if (!kind || !safeEntry(next, opened)) {
                if (!kind && wantDirectory && last) {
                    return lookupFailed(next, ENOTDIR);
                }
                return fail(next, EACCES);
            }
        }
        cur = next;
    }
    return cur;
}

} // namespace

int openTrusted(const std::string& hostPath) {
    // O_NONBLOCK keeps a FIFO that was put in place since the look from blocking the open;
    // the walk refuses it as no regular file.
    const int fd = openSafe(hostPath, O_RDONLY | O_NONBLOCK | O_NOCTTY, false);
    if (fd < 0) {
        return -1;
    }
    dropNonBlock(fd);
    const int handle = highHandle(fd);
    const int refused = handle < 0 ? errno : holdAgainstWriters(handle);
    if (refused != 0) {
        if (handle >= 0) {
            close(handle);
            // The file passed the rule: why it is passed over all the same is worth telling.
            noteFailure(FailureOf::TRUSTED_OPEN, ERROR_SHARING_VIOLATION, holdRefusal(refused));
        }
        errno = refused;
        return -1;
    }
    return handle;
}

} // namespace os2posix
