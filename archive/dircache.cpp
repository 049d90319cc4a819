// The open directories of one extraction, by their path below the root, the least recently
// used closed first when the bound is reached.
#include "archive/dircache.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/os2path.h"
#include "platform/rtfile.h"

namespace {

// Handles left to the rest of the process: the archive, the output file, the caller's own.
constexpr int RESERVED_HANDLES = 16;
// Directories held when the host does not tell its handle limit.
constexpr std::size_t UNKNOWN_LIMIT_OPEN = 64;

constexpr std::uint32_t HASH_START = 2166136261u; // FNV-1a

std::uint32_t hashStep(std::uint32_t h, char c) {
    return (h ^ static_cast<unsigned char>(c)) * 16777619u;
}

std::uint32_t hashOf(const char* text, std::size_t len) {
    std::uint32_t h = HASH_START;
    for (std::size_t i = 0; i < len; ++i)
        h = hashStep(h, text[i]);
    return h;
}

// How many directories to hold: half of the handles the process may have, less a reserve, and
// no more than max; at least two.
std::size_t openBound(std::size_t max) {
    const int handles = rtHandleLimit();
    std::size_t n = UNKNOWN_LIMIT_OPEN;
    if (handles >= 0)
        n = handles / 2 > RESERVED_HANDLES
                ? static_cast<std::size_t>(handles / 2 - RESERVED_HANDLES)
                : 0;
    if (n > max)
        n = max;
    return n < 2 ? 2 : n;
}

} // namespace

TSDirCache::TSDirCache(const char* rootText, std::size_t rootLen) {
    // A root that does not fit is refused, never cut: an empty one would be the current
    // directory.
    rootTooLong = rootLen >= PATH_SIZE;
    if (rootTooLong)
        rootLen = 0;
    std::memcpy(root, rootText, rootLen);
    root[rootLen] = '\0';
}

TSDirCache::TSDirCache(int baseHandle, const char* below) : base(baseHandle) {
    std::size_t len = std::strlen(below);
    const bool separated = len == 0 || os2path::isSeparator(below[len - 1]);
    rootTooLong = len + (separated ? 0 : 1) >= PATH_SIZE;
    if (rootTooLong)
        len = 0;
    std::memcpy(root, below, len);
    if (len > 0 && !separated)
        root[len++] = '\\';
    root[len] = '\0';
}

TSDirCache::~TSDirCache() {
    for (std::size_t i = 0; i < count; ++i)
        rtClose(table[i].handle);
    if (table != fallback)
        std::free(table);
    if (rootHandle > 0 && rootHandle != base)
        rtClose(rootHandle);
}

int TSDirCache::parentOf(const char* name, bool make, const char*& last) {
    last = name;
    for (const char* p = name; *p; ++p)
        if (os2path::isSeparator(*p))
            last = p + 1;
    const std::size_t dirLen = static_cast<std::size_t>(last - name);
    return directory(name, dirLen > 0 ? dirLen - 1 : 0, make);
}

int TSDirCache::directory(const char* dir, std::size_t dirLen, bool make) {
    if (openRoot(make) < 0)
        return -1;
    if (dirLen >= PATH_SIZE) {
        noteFailure(dir, 0);
        errno = ENAMETOOLONG;
        return -1;
    }
    if (dirLen == 0)
        return rootHandle;
    // The path with one separator, and the hash of each of its leading directories.
    char path[PATH_SIZE];
    std::uint32_t prefixHash[PATH_SIZE];
    std::uint32_t h = HASH_START;
    for (std::size_t i = 0; i < dirLen; ++i) {
        path[i] = os2path::isSeparator(dir[i]) ? '\\' : dir[i];
        prefixHash[i] = h; // of path[0, i)
        h = hashStep(h, path[i]);
    }
    path[dirLen] = '\0';
    if (Entry* held = find(path, dirLen, h)) {
        held->used = ++clock;
        return held->handle;
    }
    if (!table) {
        limit = openBound(MAX_OPEN);
        table = static_cast<Entry*>(std::malloc(limit * sizeof(Entry)));
        if (!table) {
            table = fallback;
            limit = FALLBACK;
        }
    }
    // Start below the longest leading directory that is held.
    int parent = rootHandle;
    std::size_t start = 0;
    for (std::size_t end = dirLen; end-- > 1;) {
        if (path[end] != '\\')
            continue;
        if (Entry* held = find(path, end, prefixHash[end])) {
            held->used = ++clock;
            parent = held->handle;
            start = end + 1;
            break;
        }
    }
    while (start < dirLen) {
        std::size_t end = start;
        while (end < dirLen && path[end] != '\\')
            ++end;
        parent = openBelow(parent, path, end, start, make);
        if (parent < 0)
            return -1;
        start = end + 1;
    }
    return parent;
}

TSDirCache::Entry* TSDirCache::find(const char* path, std::size_t len, std::uint32_t hash) {
    for (std::size_t i = 0; i < count; ++i) {
        Entry& e = table[i];
        if (e.hash == hash && e.len == len && std::memcmp(e.path, path, len) == 0)
            return &e;
    }
    return nullptr;
}

int TSDirCache::openRoot(bool make) {
    if (rootTooLong) {
        failed[0] = '\0';
        errno = ENAMETOOLONG;
        return -1;
    }
    if (rootHandle > 0)
        return rootHandle;
    if (base < 0) {
        if (make)
            makeRoot();
        rootHandle = rtOpenDir(root);
        if (rootHandle > 0)
            return rootHandle;
        rootHandle = 0;
        noteFailure("", 0);
        return -1;
    }
    // Below base: each component opened (and made, before the first open) in its parent.
    const bool makeNow = make && !rootMade;
    rootMade = rootMade || make;
    const std::size_t len = std::strlen(root);
    int dir = base;
    for (std::size_t start = 0; start < len;) {
        std::size_t end = start;
        while (end < len && !os2path::isSeparator(root[end]))
            ++end;
        char name[PATH_SIZE];
        std::memcpy(name, root + start, end - start);
        name[end - start] = '\0';
        const int next = rtOpenDirAt(dir, name, makeNow ? 1 : 0);
        const int err = errno;
        if (dir != base)
            rtClose(dir);
        if (next < 0) {
            std::memcpy(failed, root, end);
            failed[end] = '\0';
            errno = err;
            return -1;
        }
        dir = next;
        start = end + 1;
    }
    rootHandle = dir;
    return rootHandle;
}

void TSDirCache::noteFailure(const char* path, std::size_t len) {
    std::size_t rootLen = std::strlen(root);
    std::memcpy(failed, root, rootLen);
    if (len == 0 && rootLen > 0 && os2path::isSeparator(failed[rootLen - 1]))
        --rootLen; // the root itself, named without its last separator
    std::memcpy(failed + rootLen, path, len);
    failed[rootLen + len] = '\0';
}

int TSDirCache::openBelow(int parent, const char* path, std::size_t end, std::size_t start,
                          bool make) {
    char name[PATH_SIZE];
    std::memcpy(name, path + start, end - start);
    name[end - start] = '\0';
    const int handle = rtOpenDirAt(parent, name, make ? 1 : 0);
    if (handle < 0) {
        const int err = errno;
        noteFailure(path, end);
        errno = err;
        return -1;
    }
    // The new directory is open before any is closed to make room, so closing its parent here
    // does it no harm.
    Entry& e = freeEntry();
    std::memcpy(e.path, path, end);
    e.path[end] = '\0';
    e.len = end;
    e.hash = hashOf(path, end);
    e.handle = handle;
    e.used = ++clock;
    return handle;
}

TSDirCache::Entry& TSDirCache::freeEntry() {
    if (count < limit)
        return table[count++];
    Entry* oldest = &table[0];
    for (std::size_t i = 1; i < count; ++i)
        if (table[i].used < oldest->used)
            oldest = &table[i];
    rtClose(oldest->handle);
    return *oldest;
}

// The directories of the root, each level as the package's targetPath names it, once per
// extraction. Starting at the second character keeps a leading separator from giving an empty
// name. Failures show up when the root is opened.
void TSDirCache::makeRoot() {
    if (rootMade)
        return;
    rootMade = true;
    char dir[PATH_SIZE];
    const std::size_t len = std::strlen(root);
    std::memcpy(dir, root, len + 1);
    for (std::size_t i = 1; i < len; ++i) {
        if (!os2path::isSeparator(dir[i]))
            continue;
        dir[i] = '\0';
        rtMkdir(dir);
        dir[i] = root[i];
    }
}
