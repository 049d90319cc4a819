// The directories of one extraction, kept open: the root, opened once, and every directory
// below it that a file was written to, by its path below the root, so that a file whose
// directory was seen before is created relative to that directory's handle at once, in whatever
// order the archive lists its files. The cache holds at most a bounded number of directories; when
// a new one would pass that bound, the one used least recently is closed. The bound keeps well
// below the process's handle limit.
//
// Directories are opened and made through the calls that never follow a link, and a held
// directory stays the one that was opened: it is not made again while it is held, so when
// someone removes it the files that follow in it fail to be created, and when someone renames
// it they go where it went. One closed to make room is looked up again, and made only when it
// no longer exists.
#pragma once

#include <cstddef>
#include <cstdint>

class TSDirCache {
  public:
    static constexpr std::size_t PATH_SIZE = 256; // a path and its terminator
    static constexpr std::size_t MAX_OPEN = 256;  // directories below the root held at most

    // root: the extraction root as its path names it, up to and including its last separator;
    // "" (rootLen 0) for the current directory. A root of PATH_SIZE characters or more is
    // refused: every directory of it then fails with ENAMETOOLONG.
    TSDirCache(const char* root, std::size_t rootLen);
    // The root below the open directory base (which stays the caller's): below is a relative
    // path of safe components ("\" or "/" separated; "" for base itself), made and opened one
    // component at a time relative to its parent, never through a link.
    TSDirCache(int base, const char* below);
    ~TSDirCache();
    TSDirCache(const TSDirCache&) = delete;
    TSDirCache& operator=(const TSDirCache&) = delete;

    // The handle of the directory dir below the root (dirLen characters, its components
    // separated by "\" or "/", each already checked as a safe name; 0 characters: the root),
    // opened, and with make made first where it does not exist, when it is not held already;
    // -1 when it cannot be opened. With make, the root's own directories are made once before
    // its first open. The handle stays the cache's, valid until the next call.
    int directory(const char* dir, std::size_t dirLen, bool make);

    // The same for the directory of name's last component (a name below the root); last is
    // set to that component.
    int parentOf(const char* name, bool make, const char*& last);

    // The directory whose open failed last, as the root's text and the path below it name it
    // ("\" separated), for a message; "" when none failed.
    const char* failedDirectory() const { return failed; }

  private:
    struct Entry {
        char path[PATH_SIZE]; // below the root, "\" separated
        std::size_t len;
        std::uint32_t hash;
        int handle;
        std::uint64_t used; // the use counter at its last use
    };
    static constexpr std::size_t FALLBACK = 4; // held when the table cannot be allocated

    Entry* find(const char* path, std::size_t len, std::uint32_t hash);
    int openRoot(bool make);
    // Opens component (len characters) of the directory path[0, end) in parent and holds it.
    int openBelow(int parent, const char* path, std::size_t end, std::size_t start, bool make);
    Entry& freeEntry();
    void makeRoot();

    void noteFailure(const char* path, std::size_t len);

    char root[PATH_SIZE];
    bool rootTooLong = false;
    bool rootMade = false;
    int base = -1;      // the directory that root is below; -1: root is a path of its own
    int rootHandle = 0; // 0 while not open
    char failed[2 * PATH_SIZE] = "";
    Entry* table = nullptr;
    Entry fallback[FALLBACK];
    std::size_t limit = 0; // entries of table
    std::size_t count = 0; // entries in use
    std::uint64_t clock = 0;
};
