// The lock directory of the queue names. Anything another user could create first, under a
// fixed name in a shared directory, would let that user stop every run; so only directories
// that are the user's own and private count, and the fallback lies under the home directory.
#include "platform/posix/queuedir.h"
#include "platform/posix/errors.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace os2posix {

namespace {

// Creates dir 0700 when missing; the code of the failure, or NO_ERROR for a directory that is
// this user's alone.
APIRET privateDirectory(const std::string& dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return errnoToOs2(errno);
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0)
        return errnoToOs2(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 0777) != 0700)
        return ERROR_ACCESS_DENIED;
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

APIRET queueLockDirectory(std::string& dir) {
    const char* explicitDir = std::getenv("OS2_QUEUE_DIR");
    if (explicitDir != nullptr && explicitDir[0] != '\0') {
        dir = explicitDir;
        return privateDirectory(dir);
    }
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir != nullptr && runtimeDir[0] == '/') {
        dir = std::string(runtimeDir) + "/os2stub-queues";
        if (privateDirectory(dir) == NO_ERROR)
            return NO_ERROR;
    }
    const std::string home = homeDirectory();
    if (!home.empty()) {
        // The profile's directory; only the user can make it in their home.
        const std::string parent = home + "/.os2stub";
        if (mkdir(parent.c_str(), 0700) == 0 || errno == EEXIST) {
            dir = parent + "/queues";
            if (privateDirectory(dir) == NO_ERROR)
                return NO_ERROR;
        }
    }
    dir.clear();
    return ERROR_ACCESS_DENIED;
}

} // namespace os2posix
