// OS/2 paths on the host: both separators, the drive's directory for a path with a drive, and
// names matched without regard to case.
#include "platform/posix/hostpath.h"
#include "platform/posix/drives.h"
#include "platform/posix/nameindex.h"
#include "platform/posix/pathsteps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/os2path.h"

namespace os2posix {

namespace {

struct Held {
    std::string path;
    int fd;
};
std::vector<Held> heldDirectories;

// With clamp, ".." removes the component before it and is dropped at the root: "a\..\..\b" leaves
// just "b". Without clamp it stays for the host to resolve, which matters when the component
// before it is a link.
void splitInto(const char* p, std::vector<std::string>& parts, bool clamp) {
    for (const std::string& part : os2path::components(p)) {
        if (part == ".")
            continue;
        if (part == ".." && clamp) {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
}

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty())
        return name;
    // Keeps the root from giving "//name".
    if (dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

// Spells each component as it exists on the host, exact spelling first; from the first one
// that matches nothing on, the rest stays as given.
std::string resolve(const std::string& base, const std::vector<std::string>& parts) {
    std::string cur = base;
    bool searching = true;
    for (const std::string& part : parts) {
        std::string next = join(cur, part);
        struct stat st;
        // lstat counts a dangling link as existing, so its spelling is kept. Once a lookup fails,
        // searching stays false and the remaining components are joined without touching the disk.
        if (searching && lstat(next.c_str(), &st) != 0) {
            std::string found;
            searching = lookupNoCaseIn(cur, part, found);
            if (searching)
                next = join(cur, found);
        }
        cur = next;
    }
    return cur.empty() ? std::string(".") : cur;
}

// Every component as spelled, none looked up.
std::string literal(const std::string& base, const std::vector<std::string>& parts) {
    std::string cur = base;
    for (const std::string& part : parts)
        cur = join(cur, part);
    return cur.empty() ? std::string(".") : cur;
}

// A path that leads into a held directory goes on from its descriptor; the deepest such
// directory counts.
void throughHeld(std::string& base, std::vector<std::string>& parts) {
    if (heldDirectories.empty() || (base.empty() && !parts.empty() && parts[0] == ".."))
        return;
    std::string cur = base;
    std::size_t matched = 0;
    int fd = -1;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        cur = join(cur, parts[i]);
        for (const Held& h : heldDirectories)
            if (h.path == cur) {
                matched = i + 1;
                fd = h.fd;
            }
    }
    if (fd < 0)
        return;
    base = descriptorPath(fd);
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(matched));
}

APIRET mapPathWith(const char* os2Path, std::string& hostPath, bool foldCase) {
    if (!os2Path)
        return ERROR_INVALID_PARAMETER;
    if (strnlen(os2Path, CCHMAXPATH) >= CCHMAXPATH)
        return ERROR_FILENAME_EXCED_RANGE;
    if (!*os2Path)
        return ERROR_INVALID_NAME;
    const char* rest = os2Path;
    std::string base;
    std::vector<std::string> parts;
    ULONG drive = 0;
    if (driveOfPath(rest, drive)) {
        const APIRET rc = driveRoot(drive, base);
        if (rc != NO_ERROR)
            return rc;
        rest += 2;
        std::string dir;
        // The drive's current directory goes in first, so ".." in the path can climb out of it but
        // not above the drive's root.
        if (!os2path::isSeparator(*rest) && driveDir(drive, dir))
            splitInto(dir.c_str(), parts, true);
        splitInto(rest, parts, true);
    } else {
        if (os2path::isSeparator(*rest))
            base = "/";
        splitInto(rest, parts, false);
    }
    // Must come before resolve: held paths are compared as spelled, and the case lookup then runs
    // inside the held directory itself.
    throughHeld(base, parts);
    hostPath = foldCase ? resolve(base, parts) : literal(base, parts);
    return NO_ERROR;
}

} // namespace

APIRET mapPath(const char* os2Path, std::string& hostPath) {
    return mapPathWith(os2Path, hostPath, true);
}

APIRET mapPathExact(const char* os2Path, std::string& hostPath) {
    return mapPathWith(os2Path, hostPath, false);
}

void holdDirectory(const std::string& hostPath, int fd) {
    heldDirectories.push_back(Held{hostPath, fd});
}

void releaseDirectory(int fd) {
    // Removes one entry per call and returns at once, since the erase invalidates the iterator.
    for (auto it = heldDirectories.begin(); it != heldDirectories.end(); ++it)
        if (it->fd == fd) {
            heldDirectories.erase(it);
            return;
        }
}

int heldDescriptorOf(const std::string& hostPath) {
    return descriptorOfPath(hostPath);
}

} // namespace os2posix
