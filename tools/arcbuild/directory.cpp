// Reads a directory tree into a package: every regular file below the directory, named
// relative to it with "\" separators, sorted by that name (whatever order the file system lists
// them in), stamped with its modification time, clamped to SOURCE_DATE_EPOCH when that is set.
// What the format cannot hold is named, never dropped in silence: a link to a file is stored
// as a copy of its target; links to directories, dangling links, FIFOs, sockets and devices
// are skipped, and so are empty directories (the format has no entry for a directory); the
// executable bits are not kept (it has no field for them). A file or directory that cannot be
// read refuses the package.
#include "tools/arcbuild/arcbuild.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "tools/common/cli.h"

namespace fs = std::filesystem;

namespace arcbuild {

namespace {

// The archive name of path below root, or false when a component holds a backslash (it
// could not be told apart from a separator).
bool archiveName(const fs::path& root, const fs::path& path, std::string& name) {
    name.clear();
    for (const fs::path& part : path.lexically_relative(root)) {
        const std::string s = part.string();
        if (s.find('\\') != std::string::npos)
            return false;
        if (!name.empty())
            name += '\\';
        name += s;
    }
    return !name.empty();
}

struct Walk {
    fs::path root;
    std::vector<std::pair<std::string, fs::path>> found;
    std::vector<EntryNote>* notes;
    int executables = 0;
    std::string error;

    void note(EntryNote::Kind kind, const fs::path& path, const std::string& what) {
        if (notes)
            notes->push_back({kind, path.string(), what});
    }

    bool add(const fs::path& path) {
        std::string rel;
        if (!archiveName(root, path, rel)) {
            error = path.string() + ": name holds a backslash";
            return false;
        }
        const std::string problem = cli::inputProblem(path.string());
        if (!problem.empty()) {
            error = path.string() + ": " + problem;
            return false;
        }
        found.emplace_back(rel, path);
        return true;
    }

    // Walks dir; false with error set when something in it cannot be read.
    bool directory(const fs::path& dir) {
        std::error_code ec;
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(it->path());
        if (ec) {
            error = dir.string() + ": " + cli::withHostError("cannot be read", ec.value());
            return false;
        }
        std::sort(entries.begin(), entries.end());
        for (const fs::path& path : entries) {
            struct stat own, target;
            if (lstat(path.c_str(), &own) != 0) {
                error = path.string() + ": " + cli::withHostError("cannot be read", errno);
                return false;
            }
            if (S_ISDIR(own.st_mode)) {
                if (!directory(path))
                    return false;
                continue;
            }
            const bool link = S_ISLNK(own.st_mode);
            if (link && stat(path.c_str(), &target) != 0) {
                note(EntryNote::SKIPPED, path, "dangling symbolic link, skipped");
                continue;
            }
            const struct stat& st = link ? target : own;
            if (S_ISREG(st.st_mode)) {
                if (!add(path))
                    return false;
                if (link)
                    note(EntryNote::LINK_COPIED, path,
                         "symbolic link to a file, stored as a copy of its target");
                if (st.st_mode & 0111)
                    ++executables;
            } else if (link && S_ISDIR(st.st_mode)) {
                note(EntryNote::SKIPPED, path, "symbolic link to a directory, skipped");
            } else {
                note(EntryNote::SKIPPED, path,
                     (link ? "symbolic link to " : "") + cli::fileKind(st.st_mode) +
                         ", skipped: the archive holds regular files only");
            }
        }
        if (entries.empty() && dir != root)
            note(EntryNote::SKIPPED, dir,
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

bool modificationTime(const fs::path& path, std::int64_t latest, std::int32_t& out) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    std::int64_t t = st.st_mtime;
    if (latest >= 0 && t > latest)
        t = latest;
    if (t < 0 || t > std::numeric_limits<std::int32_t>::max())
        return false;
    out = std::int32_t(t);
    return true;
}

} // namespace

bool packageFromDirectory(const std::string& dir, std::int16_t index, const std::string& name,
                          std::int16_t method, PackageSpec& out, std::string* error,
                          std::vector<EntryNote>* notes) {
    std::int64_t latest = -1;
    if (!latestFileTime(latest, error))
        return false;
    const std::string problem = cli::directoryProblem(dir);
    if (!problem.empty())
        return fail(error, dir + ": " + problem);
    Walk walk{fs::path(dir), {}, notes, 0, {}};
    if (!walk.directory(walk.root))
        return fail(error, walk.error);
    if (walk.found.empty())
        return fail(error, dir + ": no files (a package needs at least one)");
    if (walk.executables != 0)
        walk.note(EntryNote::EXECUTABLE_BITS, walk.root,
                  std::to_string(walk.executables) +
                      " file(s) with executable bits, which the archive has no field for: "
                      "they are extracted without them");
    std::sort(walk.found.begin(), walk.found.end());

    PackageSpec pack;
    pack.index = index;
    pack.name = name;
    for (const auto& [rel, path] : walk.found) {
        FileSpec file;
        file.name = rel;
        file.method = method;
        file.storeUnlessSmaller = method != METHOD_STORED;
        file.source = path.string();
        if (!modificationTime(path, latest, file.fileTime))
            return fail(error, path.string() + ": modification time out of range");
        file.fileTime2 = file.fileTime;
        pack.files.push_back(std::move(file));
    }
    out = std::move(pack);
    return true;
}

} // namespace arcbuild
