// The steps shared by every call on a host path; see pathsteps.h.
#include "platform/posix/pathsteps.h"
#include "platform/posix/errors.h"
#include "platform/posix/trust.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace os2posix {

namespace {

constexpr char FD_PREFIX[] = "/proc/self/fd/";
// sizeof counts the terminating NUL, so one is taken off, leaving 14.
constexpr std::size_t FD_PREFIX_LEN = sizeof FD_PREFIX - 1;

} // namespace

std::string trimmedHostPath(const std::string& hostPath) {
    std::string trimmed = hostPath;
    // The size test keeps a lone "/" and stops back() from being called on an empty string; "//"
    // becomes "/".
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    return trimmed;
}

bool splitHostPath(const std::string& hostPath, std::string& dir, std::string& name) {
    const std::string trimmed = trimmedHostPath(hostPath);
    const std::size_t slash = trimmed.rfind('/');
    // A slash at 0 needs its own case, since substr(0, 0) would give an empty directory. "/a/b/"
    // is trimmed to "/a/b", its last slash is at 2, and the result is "/a" and "b".
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
    name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    // dir and name are already overwritten when this is false.
    return !name.empty() && name != "." && name != "..";
}

std::string descriptorPath(int fd) {
    return FD_PREFIX + std::to_string(fd);
}

std::string descriptorPath(int fd, const std::string& below) {
    return descriptorPath(fd) + "/" + below;
}

int descriptorOfPath(const std::string& hostPath, std::size_t* rest) {
    if (hostPath.compare(0, FD_PREFIX_LEN, FD_PREFIX) != 0) {
        return -1;
    }
    const char* digits = hostPath.c_str() + FD_PREFIX_LEN;
    if (*digits < '0' || *digits > '9') {
        return -1; // no sign, no blank: only what descriptorPath writes
    }
    char* end = nullptr;
    // strtol reports overflow through errno and does not clear it on success, so a stale value
    // would reject a good number.
    errno = 0;
    const long n = std::strtol(digits, &end, 10);
    // "/proc/self/fd/7/a" gives 7 with *rest 15, while "/proc/self/fd/7x" is refused. The INT_MAX
    // test keeps the cast below from changing the value where long is wider than int.
    if (errno != 0 || (*end != '/' && *end != '\0') || n > INT_MAX) {
        return -1;
    }
    if (rest != nullptr) {
        *rest = static_cast<std::size_t>(end - hostPath.c_str());
    }
    return static_cast<int>(n);
}

bool sameFile(const struct stat& a, const struct stat& b) {
    // Inode numbers are unique only within one device, so both fields must match.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

APIRET walkFailureToOs2(bool refused, int err, APIRET searchDenied) {
    if (refused) {
        return ERROR_ACCESS_DENIED;
    }
    return err == EACCES ? searchDenied : dirErrnoToOs2(err);
}

APIRET openParentSafe(const std::string& hostPath, int flags, APIRET searchDenied, int& fd,
                      std::string& name) {
    std::string dir;
    // Set before the split, so that a rejected name also leaves fd at -1.
    fd = -1;
    if (!splitHostPath(hostPath, dir, name)) {
        return ERROR_INVALID_NAME;
    }
    bool refused = false;
    fd = openSafe(dir, flags | O_DIRECTORY, true, &refused);
    return fd >= 0 ? NO_ERROR : walkFailureToOs2(refused, errno, searchDenied);
}

} // namespace os2posix
