// The lock directory of the queue names. Anything another user could create first, under a
// fixed name in a shared directory, would let that user stop every run; so only directories
// that are the user's own and private count, and the fallback lies under the home directory.
#include "platform/posix/queuedir.h"
#include "platform/posix/errors.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace os2posix {

namespace {

// Creates dir 0700 when missing; the code of the failure, or NO_ERROR for a directory that is
// this user's alone. A failure appends the place and the reason to cause.
APIRET privateDirectory(const std::string& dir, std::string& cause) {
    const auto refuse = [&](APIRET rc, const std::string& why) {
        cause += (cause.empty() ? "" : "; ") + dir + ": " + why;
        return rc;
    };
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return refuse(errnoToOs2(errno), std::strerror(errno));
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0)
        return refuse(errnoToOs2(errno), std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return refuse(ERROR_ACCESS_DENIED, "not a directory");
    if (st.st_uid != geteuid())
        return refuse(ERROR_ACCESS_DENIED, "another user's directory");
    if ((st.st_mode & 0777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return refuse(ERROR_ACCESS_DENIED, std::string("mode ") + mode + ", not 0700");
    }
    return NO_ERROR;
}

std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return std::string();
}

} // namespace

APIRET queueLockDirectory(std::string& dir, std::string& cause) {
    cause.clear();
    const char* explicitDir = std::getenv("OS2_QUEUE_DIR");
    if (explicitDir != nullptr && explicitDir[0] != '\0') {
        dir = explicitDir;
        return privateDirectory(dir, cause);
    }
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir != nullptr && runtimeDir[0] == '/') {
        dir = std::string(runtimeDir) + "/os2stub-queues";
        if (privateDirectory(dir, cause) == NO_ERROR)
            return NO_ERROR;
    }
    const std::string home = homeDirectory();
    if (home.empty()) {
        cause += std::string(cause.empty() ? "" : "; ") + "no home directory is known";
    } else {
        // The profile's directory; only the user can make it in their home.
        const std::string parent = home + "/.os2stub";
        if (mkdir(parent.c_str(), 0700) == 0 || errno == EEXIST) {
            dir = parent + "/queues";
            if (privateDirectory(dir, cause) == NO_ERROR)
                return NO_ERROR;
        } else {
            cause += (cause.empty() ? "" : "; ") + parent + ": " + std::strerror(errno);
        }
    }
    dir.clear();
    return ERROR_ACCESS_DENIED;
}

} // namespace os2posix
