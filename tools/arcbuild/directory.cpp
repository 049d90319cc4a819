// Reads a directory tree into a package: every regular file below the directory, named
// relative to it with "\" separators, sorted by that name (whatever order the file system lists
// them in), stamped with its modification time, clamped to SOURCE_DATE_EPOCH when that is set
// and to the range the format holds. What the format cannot hold is named, never dropped in
// silence: a link to a file is stored as a copy of its target; links to directories (unless
// followed), dangling links, FIFOs, sockets and devices are skipped, and so are empty
// directories (the format has no entry for a directory); the executable bits are not kept (it
// has no field for them). A file or directory that cannot be read refuses the package.
//
// Each entry is looked at once by path, with lstat (and stat for a link, to see its target); the
// files are opened only when their data are written. The directories are read ahead of the
// walk, on several threads when asked: what each holds and the status of each entry. The walk
// then takes its decisions, in its own order, from what was read.
#include "tools/arcbuild/arcbuild.h"

#include <dirent.h>
#include <fnmatch.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "tools/common/cli.h"

namespace fs = std::filesystem;

namespace arcbuild {

std::int32_t storedFileTime(std::int64_t t, std::int64_t latest, bool* clamped) {
    if (latest >= 0 && t > latest)
        t = latest;
    const std::int64_t kept = std::min(std::max(t, EARLIEST_FILE_TIME), LATEST_FILE_TIME);
    if (clamped)
        *clamped = kept != t;
    return std::int32_t(kept);
}

namespace {

typedef std::pair<dev_t, ino_t> Identity;

// The most threads that read directories, whatever -j says.
constexpr unsigned MAX_READERS = 8;

Identity identityOf(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

// True when rel ("/" separated) or one of its tails from a component on matches pattern.
bool excluded(const std::vector<std::string>& patterns, const std::string& rel) {
    for (const std::string& pattern : patterns) {
        for (std::size_t at = 0; at != std::string::npos;) {
            if (fnmatch(pattern.c_str(), rel.c_str() + at, 0) == 0)
                return true;
            at = rel.find('/', at);
            if (at != std::string::npos)
                ++at;
        }
    }
    return false;
}

std::string timeText(std::int64_t t) {
    return std::to_string(t) + " seconds since 1970";
}

// What one directory held when it was read: its entries sorted by name, each with its status.
struct Listing {
    struct Item {
        std::string name;
        bool excluded = false; // matches a pattern: not looked at
        int error = 0;         // lstat's errno, or 0
        bool link = false;
        bool dangling = false;        // a link whose target's stat failed
        struct stat st;               // the entry's, or for a link its target's
        std::unique_ptr<Listing> sub; // the directory's own listing, where the walk enters it
    };
    int error = 0; // errno of opening or reading the directory, or 0
    std::vector<Item> items;
};

// The directory the walk enters for this entry (st its status): a directory, a link to one
// only when links are followed, and none that contains it (ancestors: the directories being
// walked, from the root to the one that holds it).
bool enters(const Listing::Item& item, bool dereference, const std::vector<Identity>& ancestors) {
    return !item.excluded && item.error == 0 && !item.dangling && S_ISDIR(item.st.st_mode) &&
           (!item.link || dereference) &&
           std::find(ancestors.begin(), ancestors.end(), identityOf(item.st)) == ancestors.end();
}

// Reads the directories of a tree, each as a task of its own, on up to the given number of
// threads (the caller's among them). Every directory the walk enters is read.
class ReadAhead {
  public:
    explicit ReadAhead(const WalkRules& rules) : rules(rules) {}

    std::unique_ptr<Listing> read(const fs::path& root, const struct stat& rootSt,
                                  unsigned threads) {
        std::unique_ptr<Listing> top(new Listing());
        tasks.push_back(Task{top.get(), root, "", {identityOf(rootSt)}});
        std::vector<std::thread> helpers;
        // The helpers take no signal: a signal is handled on the caller's thread.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        try {
            for (unsigned t = 1; t < threads; ++t)
                helpers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Fewer threads still read every directory.
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        work();
        for (std::thread& t : helpers)
            t.join();
        return top;
    }

  private:
    struct Task {
        Listing* listing;
        fs::path dir;
        std::string rel;                 // below the root, "/" separated
        std::vector<Identity> ancestors; // from the root to dir itself
    };

    void work() {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            ready.wait(lock, [this] { return !tasks.empty() || busy == 0; });
            if (tasks.empty())
                return;
            Task task = std::move(tasks.back());
            tasks.pop_back();
            ++busy;
            lock.unlock();
            std::vector<Task> found;
            readOne(task, found);
            lock.lock();
            --busy;
            entries += task.listing->items.size();
            for (Task& t : found)
                tasks.push_back(std::move(t));
            ready.notify_all();
        }
    }

    void readOne(const Task& task, std::vector<Task>& found) {
        Listing& listing = *task.listing;
        DIR* d = opendir(task.dir.c_str());
        if (!d) {
            listing.error = errno;
            return;
        }
        std::vector<std::string> names;
        for (;;) {
            errno = 0;
            const dirent* e = readdir(d);
            if (!e)
                break;
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        }
        if (errno != 0) {
            listing.error = errno;
            closedir(d);
            return;
        }
        std::sort(names.begin(), names.end());
        listing.items.resize(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            Listing::Item& item = listing.items[i];
            item.name = std::move(names[i]);
            const std::string rel = task.rel.empty() ? item.name : task.rel + "/" + item.name;
            if (excluded(rules.excludes, rel)) {
                item.excluded = true;
                continue;
            }
            // By path, as the walk names the entry.
            const fs::path path = task.dir / item.name;
            if (lstat(path.c_str(), &item.st) != 0) {
                item.error = errno;
                continue;
            }
            item.link = S_ISLNK(item.st.st_mode);
            if (item.link && stat(path.c_str(), &item.st) != 0)
                item.dangling = true;
            if (!enters(item, rules.dereference, task.ancestors))
                continue;
            item.sub.reset(new Listing());
            Task sub{item.sub.get(), path, rel, task.ancestors};
            sub.ancestors.push_back(identityOf(item.st));
            found.push_back(std::move(sub));
        }
        closedir(d);
    }

    const WalkRules& rules;
    std::mutex m;
    std::condition_variable ready; // a task to take, or none left and none running
    std::vector<Task> tasks;
    unsigned busy = 0; // tasks being read

  public:
    std::size_t entries = 0; // in every directory read, once read returned
};

struct Walk {
    fs::path root;
    const WalkRules& rules;
    std::int64_t latest;
    std::vector<EntryNote>* notes;
    std::vector<std::pair<std::string, FileSpec>> found; // by archive name
    std::vector<Identity> ancestors;                     // the directories being walked
    bool haveOutput = false, haveOutputDir = false;
    Identity output{}, outputDir{};
    std::string temporaryPrefix; // what the output's temporaries are named from
    int executables = 0;
    std::string error;

    void note(EntryNote::Kind kind, const fs::path& path, const std::string& what) {
        if (notes)
            notes->push_back({kind, path.string(), what});
    }

    // The output and its temporary are never packed, wherever they lie below the root.
    void findOutput() {
        if (rules.output.empty())
            return;
        struct stat st;
        const fs::path out(rules.output);
        if (stat(out.c_str(), &st) == 0) {
            haveOutput = true;
            output = identityOf(st);
        }
        const fs::path parent = out.has_parent_path() ? out.parent_path() : fs::path(".");
        if (stat(parent.c_str(), &st) == 0) {
            haveOutputDir = true;
            outputDir = identityOf(st);
        }
        temporaryPrefix = "." + out.filename().string() + ".arcbuild-";
    }

    bool isOutput(const struct stat& st, const Identity& dir, const std::string& name) const {
        if (haveOutput && identityOf(st) == output)
            return true;
        return haveOutputDir && dir == outputDir &&
               name.compare(0, temporaryPrefix.size(), temporaryPrefix) == 0;
    }

    // The archive name (with "\") of rel (with "/"), or false when a component holds a
    // backslash, which could not be told apart from a separator.
    bool archiveName(const fs::path& path, const std::string& rel, std::string& name) {
        if (rel.find('\\') != std::string::npos) {
            error = path.string() + ": name holds a backslash";
            return false;
        }
        name = rel;
        std::replace(name.begin(), name.end(), '/', '\\');
        return true;
    }

    bool add(const fs::path& path, const std::string& rel, const struct stat& st) {
        std::string name;
        if (!archiveName(path, rel, name))
            return false;
        FileSpec file;
        file.name = name;
        file.source = path.string();
        file.sourceSize = std::int64_t(st.st_size);
        file.timeFromSource = true;
        file.latestTime = latest;
        bool clamped = false;
        file.fileTime = storedFileTime(std::int64_t(st.st_mtime), latest, &clamped);
        file.fileTime2 = file.fileTime;
        if (clamped)
            note(EntryNote::TIME_CLAMPED, path,
                 "modification time " + timeText(std::int64_t(st.st_mtime)) +
                     " is outside what the archive holds (" + FILE_TIME_RANGE_TEXT +
                     "): stored as " + timeText(file.fileTime));
        if (st.st_mode & 0111)
            ++executables;
        found.emplace_back(std::move(name), std::move(file));
        return true;
    }

    // Walks dir (rel below the root, "" for the root itself, dirSt its status, listing what it
    // held); false with error set when something in it cannot be read or a followed link leads
    // back into its path.
    bool directory(const fs::path& dir, const std::string& rel, const struct stat& dirSt,
                   const Listing& listing) {
        const Identity self = identityOf(dirSt);
        if (listing.error != 0) {
            error = dir.string() + ": " + cli::withHostError("cannot be read", listing.error);
            return false;
        }
        ancestors.push_back(self);
        for (const Listing::Item& item : listing.items) {
            const std::string& entry = item.name;
            const fs::path path = dir / entry;
            const std::string entryRel = rel.empty() ? entry : rel + "/" + entry;
            if (item.excluded) {
                note(EntryNote::EXCLUDED, path, "matches an --exclude pattern, left out");
                continue;
            }
            if (item.error != 0) {
                error = path.string() + ": " + cli::withHostError("cannot be read", item.error);
                return false;
            }
            const bool link = item.link;
            if (item.dangling) {
                note(EntryNote::DANGLING_LINK, path, "dangling symbolic link, skipped");
                continue;
            }
            const struct stat& st = item.st;
            if (isOutput(st, self, entry)) {
                note(EntryNote::OUTPUT, path, "the archive being written, left out");
                continue;
            }
            if (S_ISDIR(st.st_mode) && link && !rules.dereference) {
                note(EntryNote::LINK_TO_DIRECTORY, path, "symbolic link to a directory, skipped");
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                if (!enters(item, rules.dereference, ancestors)) {
                    error = path.string() + (link ? ": symbolic link leads" : ": leads") +
                            " back to a directory that contains it (a loop)";
                    return false;
                }
                if (!directory(path, entryRel, st, *item.sub))
                    return false;
                continue;
            }
            if (S_ISREG(st.st_mode)) {
                if (!add(path, entryRel, st))
                    return false;
                if (link)
                    note(EntryNote::LINK_COPIED, path,
                         "symbolic link to a file, stored as a copy of its target");
            } else {
                note(EntryNote::SPECIAL, path,
                     (link ? "symbolic link to " : "") + cli::fileKind(st.st_mode) +
                         ", skipped: the archive holds regular files only");
            }
        }
        ancestors.pop_back();
        if (listing.items.empty() && !rel.empty())
            note(EntryNote::EMPTY_DIRECTORY, dir,
                 "empty directory, skipped: the archive has no entry for a directory");
        return true;
    }
};

// The time that no file time may exceed: SOURCE_DATE_EPOCH, when it is set, as reproducible
// builds use it (the same clamp as tar's --clamp-mtime); else none (-1). False when it is set
// but is no count of seconds.
bool latestFileTime(std::int64_t& latest, std::string* error) {
    latest = -1;
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (text == nullptr)
        return true;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (*text < '0' || *text > '9' || *end != '\0' || errno != 0)
        return fail(
            error, std::string("SOURCE_DATE_EPOCH is not a number of seconds since 1970: ") + text);
    latest = v;
    return true;
}

} // namespace

bool packageFromDirectory(const std::string& dir, std::int16_t index, const std::string& name,
                          std::int16_t method, const WalkRules& rules, PackageSpec& out,
                          std::string* error, std::vector<EntryNote>* notes) {
    std::int64_t latest = -1;
    if (!latestFileTime(latest, error))
        return false;
    const std::string problem = cli::directoryProblem(dir);
    if (!problem.empty())
        return fail(error, dir + ": " + problem);
    struct stat rootSt;
    if (stat(dir.c_str(), &rootSt) != 0)
        return fail(error, dir + ": " + cli::withHostError("cannot be read", errno));
    Walk walk{fs::path(dir), rules, latest, notes, {}, {}, false, false, {}, {}, {}, 0, {}};
    walk.findOutput();
    ReadAhead reader(rules);
    const std::unique_ptr<Listing> listing =
        reader.read(walk.root, rootSt, std::max(1u, std::min(rules.threads, MAX_READERS)));
    walk.found.reserve(reader.entries);
    if (!walk.directory(walk.root, "", rootSt, *listing))
        return fail(error, walk.error);
    if (walk.found.empty())
        return fail(error, dir + ": no files (a package needs at least one)");
    if (walk.executables != 0)
        walk.note(EntryNote::EXECUTABLE_BITS, walk.root,
                  std::to_string(walk.executables) +
                      " file(s) with executable bits, which the archive has no field for: "
                      "they are extracted without them");
    std::sort(walk.found.begin(), walk.found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    PackageSpec pack;
    pack.index = index;
    pack.name = name;
    pack.files.reserve(walk.found.size());
    for (auto& entry : walk.found) {
        FileSpec& file = entry.second;
        file.method = method;
        file.storeUnlessSmaller = method != METHOD_STORED;
        pack.files.push_back(std::move(file));
    }
    out = std::move(pack);
    return true;
}

bool packageFromDirectory(const std::string& dir, std::int16_t index, const std::string& name,
                          std::int16_t method, PackageSpec& out, std::string* error,
                          std::vector<EntryNote>* notes) {
    return packageFromDirectory(dir, index, name, method, WalkRules(), out, error, notes);
}

} // namespace arcbuild
