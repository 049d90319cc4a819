// Named queues. A queue lives in this process only; its elements are the ends of the sessions
// it watches. The name is claimed per user with an flock on a lock file, so a second process
// cannot create the same queue while the first holds it, and the claim goes away by itself when
// the holder ends, however it ends.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os2.h"
#include "platform/os2path.h"
#include "platform/posix/errors.h"
#include "platform/posix/pathsteps.h"
#include "platform/posix/queue.h"
#include "platform/posix/queuedir.h"
#include "platform/posix/signals.h"
#include "platform/posix/startcause.h"

namespace {

constexpr char QUEUE_PREFIX[] = "\\QUEUES\\";
constexpr std::size_t QUEUE_PREFIX_LEN = sizeof QUEUE_PREFIX - 1;
constexpr std::size_t MAX_LOCK_NAME = 240;
constexpr ULONG RESULT_UNKNOWN = 0xFFFFFFFFu;

struct Element {
    REQUESTDATA request;
    ULONG result;
};

struct Queue {
    std::string key;      // the name's identity: upper case, "/" taken as "\"
    std::string lockPath; // the claimed lock file
    int lockFd;
    ULONG order; // QUE_FIFO, QUE_LIFO or QUE_PRIORITY (all elements have priority 0)
    std::vector<os2posix::SessionChild> watched;
    std::deque<Element> ready;
    ULONG delivered; // the data of the element read last; DosReadQueue points at it
};

std::map<HQUEUE, Queue> queues;
HQUEUE nextHandle = 1;
// Sessions that no queue watches: reaped whenever a queue or session call comes by.
std::vector<os2posix::SessionChild> unwatched;

// The identity of a queue name: "\QUEUES\" (either separator, any case) and at least one more
// character, no wildcard or control character. Returns false for a malformed name.
bool queueKey(PCSZ name, std::string& key) {
    key.clear();
    std::size_t len = std::strlen(name);
    if (len <= QUEUE_PREFIX_LEN || len >= CCHMAXPATH) {
        return false;
    }
    for (std::size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || std::strchr("*?\"<>|:", c) != nullptr) {
            return false;
        }
        if (c == '/') {
            c = '\\';
        }
        key += os2path::toUpper(static_cast<char>(c));
    }
    return key.compare(0, QUEUE_PREFIX_LEN, QUEUE_PREFIX) == 0;
}

// The lock file's name: "q_" and the key after the prefix, every byte outside [A-Z0-9_.-]
// written as %XX, so that no name can reach outside the lock directory.
bool lockFileName(const std::string& key, std::string& file) {
    file = "q_";
    for (std::size_t i = QUEUE_PREFIX_LEN; i < key.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(key[i]);
        bool plain =
            (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
        if (plain) {
            file += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            file += hex;
        }
    }
    return file.size() <= MAX_LOCK_NAME;
}

// Claims the lock file with a non-blocking exclusive flock. A holder that releases the name
// unlinks the file while it still holds the lock, so a lock won on an unlinked file is retried.
APIRET claimName(const std::string& path, int& fdOut) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            const int err = errno;
            const APIRET rc = os2posix::errnoToOs2(err);
            os2posix::noteStartFailure(rc, "The lock file of the queue that waits for the "
                                           "program could not be made: " +
                                               path + ": " + std::strerror(err) + ".");
            return rc;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int err = errno;
            close(fd);
            return err == EWOULDBLOCK ? ERROR_QUE_DUPLICATE : os2posix::errnoToOs2(err);
        }
        struct stat held, named;
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 &&
            os2posix::sameFile(held, named)) {
            fdOut = fd;
            return NO_ERROR;
        }
        close(fd);
    }
    return ERROR_QUE_DUPLICATE;
}

void releaseName(Queue& q) {
    unlink(q.lockPath.c_str());
    close(q.lockFd);
    q.lockFd = -1;
}

ULONG resultCode(int status) {
    if (WIFSIGNALED(status)) {
        return 128u + static_cast<ULONG>(WTERMSIG(status));
    }
    return static_cast<ULONG>(WEXITSTATUS(status));
}

// Reaps the child when it has ended (or blocks until it has, with block). A child that some
// other code reaped already counts as ended with an unknown result.
bool reap(const os2posix::SessionChild& child, bool block, ULONG& result) {
    int status = 0;
    pid_t r;
    do {
        r = waitpid(child.pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
        return false;
    }
    result = r < 0 ? RESULT_UNKNOWN : resultCode(status);
    if (child.pidfd >= 0) {
        close(child.pidfd);
    }
    return true;
}

void reapUnwatched() {
    for (std::size_t i = 0; i < unwatched.size();) {
        ULONG ignored;
        if (reap(unwatched[i], false, ignored)) {
            unwatched.erase(unwatched.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

void pushEnded(Queue& q, std::size_t index, ULONG result) {
    const os2posix::SessionChild& child = q.watched[index];
    Element e{};
    e.request.pid = static_cast<PID>(child.pid);
    e.request.ulData = child.sessionId;
    e.result = result;
    q.ready.push_back(e);
    q.watched.erase(q.watched.begin() + static_cast<std::ptrdiff_t>(index));
}

// Turns every watched session that has ended into an element.
void collectEnded(Queue& q) {
    for (std::size_t i = 0; i < q.watched.size();) {
        ULONG result;
        if (reap(q.watched[i], false, result)) {
            pushEnded(q, i, result);
        } else {
            ++i;
        }
    }
}

// Blocks until at least one watched session has ended, or until a caught signal comes (then
// false). With pidfds for all of them it waits for whichever ends first; otherwise it looks
// for ended ones at short intervals.
bool waitForAnEnd(Queue& q) {
    const int wake = os2posix::signalWakeFd();
    std::vector<pollfd> fds;
    bool everyPidfd = true;
    for (const os2posix::SessionChild& child : q.watched) {
        everyPidfd = everyPidfd && child.pidfd >= 0;
        fds.push_back(pollfd{child.pidfd, POLLIN, 0});
    }
    if (!everyPidfd) {
        fds.clear();
    }
    if (wake >= 0) {
        fds.push_back(pollfd{wake, POLLIN, 0});
    }
    for (;;) {
        int ready = poll(fds.data(), fds.size(), everyPidfd ? -1 : 50);
        if (ready < 0 && errno != EINTR) {
            return true; // nothing to wait with: the caller finds the queue empty
        }
        if (os2posix::takeSignalWake()) {
            collectEnded(q);
            return false;
        }
        collectEnded(q);
        if (!q.ready.empty()) {
            return true;
        }
    }
}

Queue* findQueue(HQUEUE hq) {
    auto it = queues.find(hq);
    return it == queues.end() ? nullptr : &it->second;
}

HQUEUE findByKey(const std::string& key) {
    for (const auto& entry : queues) {
        if (entry.second.key == key) {
            return entry.first;
        }
    }
    return 0;
}

} // namespace

namespace os2posix {

HQUEUE queueByName(PCSZ pszName) {
    std::string key;
    if (pszName == nullptr || !queueKey(pszName, key)) {
        return 0;
    }
    return findByKey(key);
}

void resetQueues() {
    for (auto& [handle, q] : queues) {
        releaseName(q);
        unwatched.insert(unwatched.end(), q.watched.begin(), q.watched.end());
    }
    queues.clear();
    reapUnwatched();
}

void queueWatchSession(HQUEUE hq, const SessionChild& child) {
    reapUnwatched();
    Queue* q = findQueue(hq);
    if (q == nullptr) {
        unwatched.push_back(child);
    } else {
        q->watched.push_back(child);
    }
}

} // namespace os2posix

APIRET DosCreateQueue(HQUEUE* phq, ULONG priority, PCSZ pszName) {
    reapUnwatched();
    os2posix::forgetStartFailure();
    if (phq == nullptr || pszName == nullptr || (priority & ~7u) != 0 || (priority & 3u) == 3u) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string key, file, dir;
    if (!queueKey(pszName, key) || !lockFileName(key, file)) {
        return ERROR_QUE_INVALID_NAME;
    }
    if (findByKey(key) != 0) {
        return ERROR_QUE_DUPLICATE;
    }
    std::string cause;
    APIRET rc = os2posix::queueLockDirectory(dir, cause);
    if (rc != NO_ERROR) {
        const char* named = std::getenv("OS2_QUEUE_DIR");
        const bool own = named != nullptr && named[0] != '\0';
        os2posix::noteStartFailure(
            rc, "No directory could be made for the queue that waits for the program (" + cause +
                    "). " +
                    (own ? "Set OS2_QUEUE_DIR to a directory of yours with mode 0700."
                         : "Set XDG_RUNTIME_DIR, or OS2_QUEUE_DIR, to a directory of yours with "
                           "mode 0700."));
        return rc;
    }
    Queue q{};
    q.key = key;
    q.lockPath = dir + "/" + file;
    q.order = priority & 3u;
    rc = claimName(q.lockPath, q.lockFd);
    if (rc != NO_ERROR) {
        return rc;
    }
    HQUEUE hq = nextHandle++;
    queues.emplace(hq, std::move(q));
    *phq = hq;
    return NO_ERROR;
}

// Only the owner can open a queue: its elements come from this process's sessions.
APIRET DosOpenQueue(PID* ppid, HQUEUE* phq, PCSZ pszName) {
    reapUnwatched();
    if (ppid == nullptr || phq == nullptr || pszName == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string key;
    if (!queueKey(pszName, key)) {
        return ERROR_QUE_INVALID_NAME;
    }
    HQUEUE hq = findByKey(key);
    if (hq == 0) {
        return ERROR_QUE_NAME_NOT_EXIST;
    }
    *ppid = static_cast<PID>(getpid());
    *phq = hq;
    return NO_ERROR;
}

// The element's data is its session's result code (exit status, or 128 + signal), 4 bytes in
// host order; *ppbuf stays valid until the next read from this queue or its close.
APIRET DosReadQueue(HQUEUE hq, REQUESTDATA* pRequest, ULONG* pcbData, PVOID* ppbuf, ULONG element,
                    BOOL32 wait, BYTE* ppriority, HEV) {
    reapUnwatched();
    Queue* q = findQueue(hq);
    if (q == nullptr) {
        return ERROR_QUE_INVALID_HANDLE;
    }
    if (pRequest == nullptr || pcbData == nullptr || ppbuf == nullptr ||
        (wait != DCWW_WAIT && wait != DCWW_NOWAIT)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (element != 0) {
        return ERROR_QUE_ELEMENT_NOT_EXIST;
    }
    collectEnded(*q);
    // Nothing but this process's sessions can write here, so a wait with none running would
    // never end: it reports the queue empty instead.
    if (q->ready.empty() && wait == DCWW_WAIT && !q->watched.empty() && !waitForAnEnd(*q) &&
        q->ready.empty()) {
        return ERROR_INTERRUPT;
    }
    if (q->ready.empty()) {
        return ERROR_QUE_EMPTY;
    }
    Element e = q->order == QUE_LIFO ? q->ready.back() : q->ready.front();
    if (q->order == QUE_LIFO) {
        q->ready.pop_back();
    } else {
        q->ready.pop_front();
    }
    q->delivered = e.result;
    *pRequest = e.request;
    *pcbData = sizeof q->delivered;
    *ppbuf = &q->delivered;
    if (ppriority != nullptr) {
        *ppriority = 0;
    }
    return NO_ERROR;
}

// Releases the name; sessions still running are reaped later without a queue.
APIRET DosCloseQueue(HQUEUE hq) {
    Queue* q = findQueue(hq);
    if (q == nullptr) {
        return ERROR_QUE_INVALID_HANDLE;
    }
    releaseName(*q);
    unwatched.insert(unwatched.end(), q->watched.begin(), q->watched.end());
    queues.erase(hq);
    reapUnwatched();
    return NO_ERROR;
}
