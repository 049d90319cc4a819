// Reads a directory tree into a package: every regular file below the directory, named
// relative to it with "\" separators, sorted by that name (whatever order the file system lists
// them in), stamped with its modification time, clamped to SOURCE_DATE_EPOCH when that is set
// and to the range the format holds. What the format cannot hold is named, never dropped in
// silence: a link to a file is stored as a copy of its target; links to directories (unless
// followed), dangling links, FIFOs, sockets and devices are skipped, and so are empty
// directories (the format has no entry for a directory); the executable bits are not kept (it
// has no field for them). A file or directory that cannot be read refuses the package.
//
// Each entry is looked at once by path, with lstat (and stat for a link, to see its target);
// the files are opened only when their data are written.
#include "tools/arcbuild/arcbuild.h"

#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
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

    // Walks dir (rel below the root, "" for the root itself, st its status); false with error
    // set when something in it cannot be read or a followed link leads back into its path.
    bool directory(const fs::path& dir, const std::string& rel, const struct stat& dirSt) {
        const Identity self = identityOf(dirSt);
        std::error_code ec;
        std::vector<std::string> entries;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(it->path().filename().string());
        if (ec) {
            error = dir.string() + ": " + cli::withHostError("cannot be read", ec.value());
            return false;
        }
        std::sort(entries.begin(), entries.end());
        ancestors.push_back(self);
        for (const std::string& entry : entries) {
            const fs::path path = dir / entry;
            const std::string entryRel = rel.empty() ? entry : rel + "/" + entry;
            if (excluded(rules.excludes, entryRel)) {
                note(EntryNote::EXCLUDED, path, "matches an --exclude pattern, left out");
                continue;
            }
            struct stat own, target;
            if (lstat(path.c_str(), &own) != 0) {
                error = path.string() + ": " + cli::withHostError("cannot be read", errno);
                return false;
            }
            const bool link = S_ISLNK(own.st_mode);
            if (link && stat(path.c_str(), &target) != 0) {
                note(EntryNote::DANGLING_LINK, path, "dangling symbolic link, skipped");
                continue;
            }
            const struct stat& st = link ? target : own;
            if (isOutput(st, self, entry)) {
                note(EntryNote::OUTPUT, path, "the archive being written, left out");
                continue;
            }
            if (S_ISDIR(st.st_mode) && link && !rules.dereference) {
                note(EntryNote::LINK_TO_DIRECTORY, path, "symbolic link to a directory, skipped");
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                if (std::find(ancestors.begin(), ancestors.end(), identityOf(st)) !=
                    ancestors.end()) {
                    error = path.string() + (link ? ": symbolic link leads" : ": leads") +
                            " back to a directory that contains it (a loop)";
                    return false;
                }
                if (!directory(path, entryRel, st))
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
        if (entries.empty() && !rel.empty())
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
    if (!walk.directory(walk.root, "", rootSt))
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
