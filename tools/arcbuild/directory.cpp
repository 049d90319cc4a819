// Reads a directory tree into a package: every regular file below the directory, named
// relative to it with "\" separators, sorted by that name, stamped with its modification time.
#include "tools/arcbuild/arcbuild.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

namespace fs = std::filesystem;

namespace arcbuild {

namespace {

bool fail(std::string* error, const std::string& why) {
    if (error)
        *error = why;
    return false;
}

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

bool modificationTime(const fs::path& path, std::int32_t& out) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (st.st_mtime < 0 || st.st_mtime > std::numeric_limits<std::int32_t>::max())
        return false;
    out = std::int32_t(st.st_mtime);
    return true;
}

} // namespace

bool packageFromDirectory(const std::string& dir, std::int16_t index, const std::string& name,
                          std::int16_t method, PackageSpec& out, std::string* error) {
    std::error_code ec;
    const fs::path root(dir);
    if (!fs::is_directory(root, ec))
        return fail(error, dir + ": not a directory");
    std::vector<std::pair<std::string, fs::path>> found;
    fs::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        std::string rel;
        if (!archiveName(root, it->path(), rel))
            return fail(error, it->path().string() + ": name holds a backslash");
        found.emplace_back(rel, it->path());
    }
    if (ec)
        return fail(error, dir + ": " + ec.message());
    if (found.empty())
        return fail(error, dir + ": no files (a package needs at least one)");
    std::sort(found.begin(), found.end());

    PackageSpec pack;
    pack.index = index;
    pack.name = name;
    for (const auto& [rel, path] : found) {
        FileSpec file;
        file.name = rel;
        file.method = method;
        file.storeUnlessSmaller = method == METHOD_BZIP2;
        file.source = path.string();
        if (!modificationTime(path, file.fileTime))
            return fail(error, path.string() + ": modification time out of range");
        file.fileTime2 = file.fileTime;
        pack.files.push_back(std::move(file));
    }
    out = std::move(pack);
    return true;
}

} // namespace arcbuild
