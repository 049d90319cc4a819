// OS/2 paths on the host: drive letters mapped through OS2_DRIVE_<letter>, both separators,
// names matched without regard to case, and the per-drive current directories.
#include "platform/posix/hostpath.h"
#include "platform/os2path.h"
#include "platform/posix/drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace os2posix {

namespace {

struct DriveState {
    bool ready = false;
    ULONG current = 3;
    std::string dirs[DRIVE_COUNT];
};

std::mutex stateLock;
DriveState state;

// The directory of path relative to root (both canonical), "\" separated; false when path is
// not below root.
bool relativeTo(const std::string& root, const std::string& path, std::string& rel) {
    std::string tail;
    if (root == "/") {
        tail = path.substr(1);
    } else if (path == root) {
        tail.clear();
    } else if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
               path[root.size()] == '/') {
        tail = path.substr(root.size() + 1);
    } else {
        return false;
    }
    for (char& c : tail)
        if (c == '/')
            c = '\\';
    rel = tail;
    return true;
}

// The start-up state: the drive that holds the working directory is current, with that
// directory as its own; every other drive starts at its root.
void ensureReady() {
    if (state.ready)
        return;
    state = DriveState();
    state.ready = true;
    const std::string cwd = canonicalPath(".");
    ULONG drive = 3;
    std::string dir;
    if (!cwd.empty() && locateHostDir(cwd, 0, drive, dir)) {
        state.current = drive;
        state.dirs[drive - 1] = dir;
    }
}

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
        if (searching && lstat(next.c_str(), &st) != 0) {
            searching = false;
            const int fd =
                open(cur.empty() ? "." : cur.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            std::string found;
            if (fd >= 0) {
                if (findNoCase(fd, part, found)) {
                    next = join(cur, found);
                    searching = true;
                }
                close(fd);
            }
        }
        cur = next;
    }
    return cur.empty() ? std::string(".") : cur;
}

} // namespace

bool driveOfPath(const char* path, ULONG& drive) {
    const unsigned d = os2path::driveOf(path);
    if (d == 0)
        return false;
    drive = d;
    return true;
}

APIRET driveRoot(ULONG drive, std::string& root) {
    if (drive < 1 || drive > DRIVE_COUNT)
        return ERROR_INVALID_DRIVE;
    char name[] = "OS2_DRIVE_X";
    name[sizeof(name) - 2] = static_cast<char>('A' + drive - 1);
    const char* value = std::getenv(name);
    if (value && *value) {
        root = value;
        return NO_ERROR;
    }
    if (drive == 3) {
        root = "/";
        return NO_ERROR;
    }
    return ERROR_INVALID_DRIVE;
}

ULONG currentDrive() {
    std::lock_guard<std::mutex> guard(stateLock);
    ensureReady();
    return state.current;
}

bool driveDir(ULONG drive, std::string& dir) {
    if (drive < 1 || drive > DRIVE_COUNT)
        return false;
    if (drive == currentDrive())
        return dirOnDrive(drive, canonicalPath("."), dir);
    std::lock_guard<std::mutex> guard(stateLock);
    dir = state.dirs[drive - 1];
    return true;
}

bool dirOnDrive(ULONG drive, const std::string& path, std::string& dir) {
    std::string root;
    if (path.empty() || driveRoot(drive, root) != NO_ERROR)
        return false;
    const std::string real = canonicalPath(root);
    return !real.empty() && relativeTo(real, path, dir);
}

std::string canonicalPath(const std::string& path) {
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf))
        return std::string();
    return buf;
}

void setDriveDir(ULONG drive, const std::string& dir) {
    std::lock_guard<std::mutex> guard(stateLock);
    ensureReady();
    if (drive < 1 || drive > DRIVE_COUNT)
        return;
    state.dirs[drive - 1] = dir;
}

void setCurrentDrive(ULONG drive) {
    std::lock_guard<std::mutex> guard(stateLock);
    ensureReady();
    if (drive < 1 || drive > DRIVE_COUNT)
        return;
    state.current = drive;
}

bool locateHostDir(const std::string& path, ULONG preferred, ULONG& drive, std::string& dir) {
    std::size_t best = 0;
    bool found = false;
    for (ULONG d = 1; d <= DRIVE_COUNT; ++d) {
        std::string root;
        if (driveRoot(d, root) != NO_ERROR)
            continue;
        const std::string real = canonicalPath(root);
        std::string rel;
        if (real.empty() || !relativeTo(real, path, rel))
            continue;
        if (d == preferred) {
            drive = d;
            dir = rel;
            return true;
        }
        if (!found || real.size() > best) {
            found = true;
            best = real.size();
            drive = d;
            dir = rel;
        }
    }
    return found;
}

void resetDrives() {
    std::lock_guard<std::mutex> guard(stateLock);
    state = DriveState();
}

bool findNoCase(int dirfd, const std::string& name, std::string& found) {
    const int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    bool any = false;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, name.c_str()) == 0) {
            found = entry->d_name;
            any = true;
            break;
        }
        if (!any && os2path::equalNoCase(entry->d_name, name.c_str())) {
            found = entry->d_name;
            any = true;
        }
    }
    closedir(dir);
    return any;
}

APIRET missingCode(const std::string& hostPath) {
    const std::size_t slash = hostPath.find_last_of('/');
    if (slash == std::string::npos)
        return ERROR_FILE_NOT_FOUND;
    const std::string parent = slash == 0 ? std::string("/") : hostPath.substr(0, slash);
    struct stat st;
    if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

APIRET mapPath(const char* os2Path, std::string& hostPath) {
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
        if (!os2path::isSeparator(*rest) && driveDir(drive, dir))
            splitInto(dir.c_str(), parts, true);
        splitInto(rest, parts, true);
    } else {
        if (os2path::isSeparator(*rest))
            base = "/";
        splitInto(rest, parts, false);
    }
    hostPath = resolve(base, parts);
    return NO_ERROR;
}

} // namespace os2posix
