// The drive table: drive letters mapped through OS2_DRIVE_<letter>, the current drive and each
// drive's own current directory.
#include "platform/posix/drives.h"

#include <climits>
#include <cstdlib>

#include "platform/os2path.h"

namespace os2posix {

namespace {

struct DriveState {
    bool ready = false;
    ULONG current = 3;
    std::string dirs[DRIVE_COUNT];
};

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
    // A name with a backslash cannot be written as an OS/2 path: it would read as two names,
    // which may lead somewhere else.
    if (tail.find('\\') != std::string::npos)
        return false;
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
    ensureReady();
    return state.current;
}

bool driveDir(ULONG drive, std::string& dir) {
    if (drive < 1 || drive > DRIVE_COUNT)
        return false;
    if (drive == currentDrive())
        return dirOnDrive(drive, canonicalPath("."), dir);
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
    ensureReady();
    if (drive < 1 || drive > DRIVE_COUNT)
        return;
    state.dirs[drive - 1] = dir;
}

void setCurrentDrive(ULONG drive) {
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
    state = DriveState();
}

} // namespace os2posix
