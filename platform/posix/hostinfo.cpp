// Facts of the host: the fallback temporary directory, random bytes, free handles, and why a
// session start failed.
#include "platform/hostops.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/posix/errors.h"
#include "platform/posix/hostpath.h"
#include "platform/posix/startcause.h"

using namespace os2posix;

// Whether ulCount more descriptors fit under the process's limit, counted in /proc/self/fd.
APIRET HostCheckFreeHandles(ULONG ulCount) {
    rlimit limit{};
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr && (errno == EMFILE || errno == ENFILE)) {
        return ERROR_TOO_MANY_OPEN_FILES;
    }
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || dir == nullptr) {
        if (dir != nullptr) {
            closedir(dir);
        }
        return NO_ERROR; // nothing to tell by
    }
    unsigned long long open = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++open;
        }
    }
    closedir(dir);
    --open; // the listing's own
    if (limit.rlim_cur == RLIM_INFINITY || open + ulCount <= limit.rlim_cur) {
        return NO_ERROR;
    }
    return ERROR_TOO_MANY_OPEN_FILES;
}

// "C:\" names the root of the host unless the user mapped drive C somewhere: there a shared
// temporary directory is the sound place, and with a mapping the user chose that drive.
PCSZ HostDefaultTempDir() {
    const char* driveC = std::getenv("OS2_DRIVE_C");
    if (driveC != nullptr && driveC[0] != '\0') {
        return "C:\\";
    }
    return P_tmpdir;
}

APIRET HostDescribeStartFailure(APIRET rc, PSZ pszText, ULONG cbText) {
    if (pszText == nullptr || cbText == 0) {
        return ERROR_INVALID_PARAMETER;
    }
    // The step that failed may have named its cause; the code alone is a guess.
    std::string text = startFailureNote(rc);
    switch (text.empty() ? rc : NO_ERROR) {
    case NO_ERROR:
        break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        text = "The program is not there.";
        break;
    case ERROR_ACCESS_DENIED:
        text = "The program may not be started: it is not executable, or others could change it.";
        break;
    case ERROR_INVALID_EXE_SIGNATURE:
        text = "The program is not an executable.";
        break;
    case ERROR_BAD_EXE_FORMAT: {
        // An OS/2 program runs here only through the loader that OS2_LX_LOADER names.
        const char* loader = std::getenv("OS2_LX_LOADER");
        if (loader == nullptr || loader[0] == '\0') {
            text = "No loader for OS/2 programs is configured on this system: set OS2_LX_LOADER "
                   "to the program that runs them.";
        } else {
            text = std::string("OS2_LX_LOADER names ") + loader +
                   ", which is not an executable file; set it to the program that runs OS/2 "
                   "programs.";
        }
        break;
    }
    case ERROR_QUE_DUPLICATE:
        text = "Another Tamsel started by a package of yours is still running; start this one "
               "when it has ended.";
        break;
    case ERROR_NOT_ENOUGH_MEMORY:
        text = "There is not enough memory.";
        break;
    case ERROR_TOO_MANY_OPEN_FILES:
        text = "Too many files are open.";
        break;
    default:
        text = "The system refused to start it (error " + std::to_string(rc) + ").";
        break;
    }
    return os2posix::copyNote(text, pszText, cbText);
}

APIRET HostRandomBytes(PVOID pBuffer, ULONG cb) {
    if (pBuffer == nullptr && cb != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    unsigned char* out = static_cast<unsigned char*>(pBuffer);
    ULONG done = 0;
    while (done < cb) {
        ssize_t got = getrandom(out + done, cb - done, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errnoToOs2(errno);
        }
        done += static_cast<ULONG>(got);
    }
    return NO_ERROR;
}
