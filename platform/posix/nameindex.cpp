// The case-insensitive name lookup and the index of directory names behind it.
#include "platform/posix/nameindex.h"
#include "platform/os2path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace os2posix {

namespace {

// Directories that no handle holds whose index is kept, the one used least recently dropped
// first.
constexpr std::size_t MAX_INDEXES = 32;

std::string folded(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        c = os2path::toUpper(c);
    return out;
}

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool earlier(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// True when every change of the directory after the instant the coarse clock read `before` must
// give it a change time other than ctime. The kernel stamps with that coarse clock, cut to the
// file system's granularity; a change time without a fraction of a second suggests whole (or, on
// FAT, two) seconds.
bool settled(const timespec& ctime, const timespec& before) {
    if (ctime.tv_nsec == 0)
        return ctime.tv_sec + 2 < before.tv_sec;
    return earlier(ctime, before);
}

struct Index {
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime = {};
    timespec ctime = {};
    // False while a change in the same clock tick as the listing could have left the times as
    // they are: the directory is then listed again at its next lookup.
    bool trusted = false;
    std::size_t holders = 0;   // directory handles given out for this directory and open
    std::uint64_t lastUse = 0; // the use clock at its latest lookup
    std::unordered_map<std::string, std::vector<std::string>> names; // folded: spellings

    bool sameDir(const struct stat& st) const { return dev == st.st_dev && ino == st.st_ino; }
    bool current(const struct stat& st) const {
        return trusted && sameDir(st) && sameTime(mtime, st.st_mtim) && sameTime(ctime, st.st_ctim);
    }
    void stamp(const struct stat& st) {
        dev = st.st_dev;
        ino = st.st_ino;
        mtime = st.st_mtim;
        ctime = st.st_ctim;
    }
    bool find(const std::string& name, std::string& found) const {
        const auto it = names.find(folded(name));
        if (it == names.end())
            return false;
        for (const std::string& spelling : it->second)
            if (spelling == name) {
                found = name;
                return true;
            }
        found = it->second.front();
        return true;
    }
};

struct DirId {
    dev_t dev;
    ino_t ino;
    bool operator==(const DirId& o) const { return dev == o.dev && ino == o.ino; }
};
struct DirIdHash {
    std::size_t operator()(const DirId& id) const {
        return std::hash<std::uint64_t>()(std::uint64_t(id.ino) * 0x9E3779B97F4A7C15ull ^
                                          std::uint64_t(id.dev));
    }
};

// The indexes by their directory's identity, so that finding one costs the same however many
// directories are held; the use clock orders them by their latest use.
std::unordered_map<DirId, std::unique_ptr<Index>, DirIdHash> indexes;
std::uint64_t useClock = 0;
std::size_t scans = 0;

std::unordered_map<int, DirId> held; // directory handles given out, by descriptor

std::size_t holdersOf(const struct stat& st) {
    std::size_t n = 0;
    for (const auto& [fd, id] : held)
        if (id.dev == st.st_dev && id.ino == st.st_ino)
            ++n;
    return n;
}

// The index of the directory with this identity; null when none.
Index* indexWithId(dev_t dev, ino_t ino) {
    const auto it = indexes.find(DirId{dev, ino});
    return it == indexes.end() ? nullptr : it->second.get();
}

// Drops the least recently used index that no handle holds when as many as are kept exist.
void makeRoom() {
    std::size_t unheld = 0;
    auto oldest = indexes.end();
    for (auto it = indexes.begin(); it != indexes.end(); ++it) {
        if (it->second->holders != 0)
            continue;
        ++unheld;
        if (oldest == indexes.end() || it->second->lastUse < oldest->second->lastUse)
            oldest = it;
    }
    if (unheld >= MAX_INDEXES)
        indexes.erase(oldest);
}

// The index of the directory st describes, made the most recently used; null when none.
Index* indexOf(const struct stat& st) {
    Index* index = indexWithId(st.st_dev, st.st_ino);
    if (index)
        index->lastUse = ++useClock;
    return index;
}

void forget(const Index* index) {
    indexes.erase(DirId{index->dev, index->ino});
}

// Lists the directory dirfd into a new index that replaces any older one of it; null when it
// cannot be read.
Index* list(int dirfd) {
    timespec before = {};
    clock_gettime(CLOCK_REALTIME_COARSE, &before);
    const int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    DIR* dir = fstat(fd, &st) == 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        close(fd);
        return nullptr;
    }
    std::unique_ptr<Index> index(new Index);
    index->stamp(st);
    index->trusted = settled(st.st_ctim, before);
    index->holders = holdersOf(st);
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        index->names[folded(name)].push_back(name);
    }
    closedir(dir);
    ++scans;
    if (Index* old = indexOf(st))
        forget(old);
    makeRoom();
    index->lastUse = ++useClock;
    Index* made = index.get();
    indexes[DirId{st.st_dev, st.st_ino}] = std::move(index);
    return made;
}

// The directory's index when it is current with st; a stale one is dropped.
Index* currentIndex(const struct stat& st) {
    Index* index = indexOf(st);
    if (index && !index->current(st)) {
        forget(index);
        return nullptr;
    }
    return index;
}

bool lookupIn(int dirfd, const struct stat& dirStat, const std::string& name, std::string& found,
              Index*& used) {
    used = currentIndex(dirStat);
    if (used)
        return used->find(name, found);
    struct stat st;
    if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        found = name; // the exact spelling needs no listing
        return true;
    }
    used = list(dirfd);
    return used && used->find(name, found);
}

// The index of the latest lookup by descriptor, and that descriptor.
Index* lastIndex = nullptr;
int lastDirfd = -1;

// The index for a change of our own in dirfd, with the directory's times after it: the one of
// the lookup just made there; null when there is none. Taking the times costs a query, and
// marks them as seen, so that a later change gives the directory other times even within the
// same clock tick where the host stamps finely once times were seen.
Index* indexForChange(int dirfd, struct stat& st) {
    if (!lastIndex || dirfd != lastDirfd)
        return nullptr;
    if (fstat(dirfd, &st) != 0 || !lastIndex->sameDir(st)) {
        forget(lastIndex);
        lastIndex = nullptr;
    }
    return lastIndex;
}

} // namespace

bool lookupNoCase(int dirfd, const std::string& name, std::string& found) {
    lastIndex = nullptr;
    struct stat st;
    if (fstat(dirfd, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    const bool any = lookupIn(dirfd, st, name, found, lastIndex);
    lastDirfd = dirfd;
    return any;
}

bool lookupNoCaseIn(const std::string& dir, const std::string& name, std::string& found) {
    lastIndex = nullptr;
    const char* path = dir.empty() ? "." : dir.c_str();
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (const Index* index = currentIndex(st))
        return index->find(name, found);
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool any = lookupNoCase(fd, name, found);
    close(fd);
    lastIndex = nullptr;
    return any;
}

void noteCreated(int dirfd, const std::string& name) {
    struct stat st;
    Index* index = indexForChange(dirfd, st);
    if (!index)
        return;
    std::vector<std::string>& spellings = index->names[folded(name)];
    if (!spellings.empty()) {
        forget(index); // a second spelling: where it stands in the listing is the host's choice
        lastIndex = nullptr;
        return;
    }
    spellings.push_back(name);
    index->stamp(st);
    index->trusted = true;
}

void noteRemoved(int dirfd, const std::string& name) {
    struct stat st;
    Index* index = indexForChange(dirfd, st);
    if (!index)
        return;
    const auto it = index->names.find(folded(name));
    bool known = false;
    if (it != index->names.end()) {
        std::vector<std::string>& spellings = it->second;
        for (std::size_t i = 0; i < spellings.size() && !known; ++i)
            if (spellings[i] == name) {
                spellings.erase(spellings.begin() + static_cast<std::ptrdiff_t>(i));
                known = true;
            }
        if (spellings.empty())
            index->names.erase(it);
    }
    if (!known) {
        forget(index); // the index did not hold the directory as it was
        lastIndex = nullptr;
        return;
    }
    index->stamp(st);
    index->trusted = true;
}

void noteDirHeld(int dirfd) {
    struct stat st;
    if (fstat(dirfd, &st) != 0)
        return;
    held[dirfd] = DirId{st.st_dev, st.st_ino};
    if (Index* index = indexWithId(st.st_dev, st.st_ino))
        ++index->holders;
}

void noteDirClosed(int fd) {
    const auto it = held.find(fd);
    if (it == held.end())
        return;
    Index* index = indexWithId(it->second.dev, it->second.ino);
    if (index && index->holders > 0)
        --index->holders;
    held.erase(it);
}

void resetNameIndex() {
    lastIndex = nullptr;
    indexes.clear();
    useClock = 0;
    held.clear();
    scans = 0;
}

std::size_t nameIndexScans() {
    return scans;
}

} // namespace os2posix
