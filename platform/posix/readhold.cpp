// Read leases on candidate archives; see readhold.h.
#include "platform/posix/readhold.h"
#include "platform/hostops.h"
#include "platform/posix/startcause.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace os2posix {

namespace {

struct Held {
    int fd;
    dev_t dev; // the file held, so that a descriptor number closed without forgetHold and
    ino_t ino; // given out again is not taken for it
    bool broken;
};
std::vector<Held> held;

// A writer's open signals the lease holder, by default with SIGIO, which would end the process:
// the signal is taken and nothing else done, since the reads look at the lease themselves.
extern "C" void onLeaseBreak(int) {}

bool catchLeaseBreaks() {
    struct sigaction now;
    if (sigaction(SIGIO, nullptr, &now) != 0) {
        return false;
    }
    if (now.sa_handler != SIG_DFL) {
        return true; // ignored, or taken by someone else: either way it ends nothing
    }
    struct sigaction take = {};
    take.sa_handler = onLeaseBreak;
    sigemptyset(&take.sa_mask);
    take.sa_flags = SA_RESTART;
    return sigaction(SIGIO, &take, nullptr) == 0;
}

std::vector<Held>::iterator find(int fd) {
    return std::find_if(held.begin(), held.end(), [fd](const Held& h) { return h.fd == fd; });
}

} // namespace

int holdAgainstWriters(int fd) {
    struct stat st;
    struct statvfs fs;
    if (fstat(fd, &st) != 0) {
        return errno;
    }
    if (st.st_uid == 0 || (fstatvfs(fd, &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0)) {
        return 0;
    }
    if (!catchLeaseBreaks()) {
        return errno;
    }
    if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
        return errno;
    }
    forgetHold(fd);
    held.push_back(Held{fd, st.st_dev, st.st_ino, false});
    return 0;
}

std::string holdRefusal(int err) {
    switch (err) {
    case EAGAIN:
        return "Another process holds it open for writing, so it could change while it is read.";
    case EINVAL:
    case ENOSYS:
    case ENOTSUP:
        // The file system takes no leases (some network and user-space file systems).
        return "Its file system cannot keep others from writing to it while it is read.";
    default:
        return std::string("It could not be kept from writers while it is read: ") +
               std::strerror(err) + ".";
    }
}

bool writerCame(int fd) {
    if (held.empty()) {
        return false;
    }
    auto it = find(fd);
    if (it == held.end()) {
        return false;
    }
    // While a writer waits, the lease reads as the type it is to be broken to.
    if (!it->broken && fcntl(fd, F_GETLEASE) != F_RDLCK) {
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_dev != it->dev || st.st_ino != it->ino) {
            held.erase(it); // another file under a number that was closed unseen
            return false;
        }
        it->broken = true;
        fcntl(fd, F_SETLEASE, F_UNLCK); // the writer need not wait for the close
    }
    return it->broken;
}

void forgetHold(int fd) {
    auto it = find(fd);
    if (it != held.end()) {
        held.erase(it);
    }
}

} // namespace os2posix

APIRET HostDescribeUnheldFile(PSZ pszText, ULONG cbText) {
    using namespace os2posix;
    return copyNote(failureNote(FailureOf::TRUSTED_OPEN, ERROR_SHARING_VIOLATION), pszText, cbText);
}
