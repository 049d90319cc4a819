// The wildcard search: OS/2 patterns matched without regard to case on the last component,
// one entry per call, in name order so that a search gives the same sequence every time.
#include "platform/posix/find.h"
#include "platform/os2.h"
#include "platform/os2path.h"
#include "platform/posix/filestat.h"
#include "platform/posix/hostpath.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace os2posix;

namespace {

struct Search {
    std::vector<FILEFINDBUF3> entries;
    std::size_t next = 0;
};

std::map<HDIR, Search> searches;
HDIR lastHandle = 1;

// "*" matches any run of characters, "?" any one; case does not count.
bool wildMatch(const char* pat, const char* name) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pat == '*') {
            star = pat++;
            resume = name;
        } else if (*pat == '?' || (*pat && os2path::toUpper(*pat) == os2path::toUpper(*name))) {
            ++pat;
            ++name;
        } else if (star) {
            pat = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pat == '*')
        ++pat;
    return *pat == 0;
}

// "*.*" means every name, with or without a dot, as on OS/2.
bool matches(const std::string& pattern, const std::string& name) {
    if (pattern == "*.*")
        return true;
    return wildMatch(pattern.c_str(), name.c_str());
}

// An entry is returned when every one of its hidden, system and directory bits is asked for.
bool wanted(ULONG attr, ULONG asked) {
    const ULONG special = FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY;
    return (attr & special & ~asked) == 0;
}

// Splits a file pattern into the directory part (as an OS/2 path) and the pattern.
void splitSpec(const std::string& fileSpec, std::string& dir, std::string& pattern) {
    const std::size_t sep = fileSpec.find_last_of("\\/");
    if (sep != std::string::npos) {
        dir = fileSpec.substr(0, sep + 1);
        pattern = fileSpec.substr(sep + 1);
    } else if (os2path::driveOf(fileSpec.c_str()) != 0) {
        dir = fileSpec.substr(0, 2);
        pattern = fileSpec.substr(2);
    } else {
        dir.clear();
        pattern = fileSpec;
    }
}

APIRET collect(const std::string& host, const std::string& pattern, ULONG asked,
               std::vector<FILEFINDBUF3>& out) {
    const int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return ERROR_PATH_NOT_FOUND;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return ERROR_PATH_NOT_FOUND;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name.size() >= CCHMAXPATHCOMP)
            continue;
        if (matches(pattern, name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        struct stat st;
        if (fstatat(dirfd(dir), name.c_str(), &st, 0) != 0)
            continue; // a dangling link
        FILESTATUS3 status;
        fillStatus(st, name, status);
        if (!wanted(status.attrFile, asked))
            continue;
        FILEFINDBUF3 buf{};
        buf.fdateCreation = status.fdateCreation;
        buf.ftimeCreation = status.ftimeCreation;
        buf.fdateLastAccess = status.fdateLastAccess;
        buf.ftimeLastAccess = status.ftimeLastAccess;
        buf.fdateLastWrite = status.fdateLastWrite;
        buf.ftimeLastWrite = status.ftimeLastWrite;
        buf.cbFile = status.cbFile;
        buf.cbFileAlloc = status.cbFileAlloc;
        buf.attrFile = status.attrFile;
        buf.cchName = static_cast<UCHAR>(name.size());
        std::memcpy(buf.achName, name.c_str(), name.size() + 1);
        out.push_back(buf);
    }
    closedir(dir);
    return NO_ERROR;
}

// Delivers the search's next entry: only the bytes the entry needs (its name and terminator)
// are written, and nothing when they do not fit.
APIRET deliver(Search& search, PVOID pfindbuf, ULONG cbBuf, ULONG* pcFileNames) {
    *pcFileNames = 0;
    if (search.next >= search.entries.size())
        return ERROR_NO_MORE_FILES;
    const FILEFINDBUF3& entry = search.entries[search.next];
    const std::size_t need = offsetof(FILEFINDBUF3, achName) + entry.cchName + 1;
    if (cbBuf < need)
        return ERROR_BUFFER_OVERFLOW;
    std::memcpy(pfindbuf, &entry, need);
    ++search.next;
    *pcFileNames = 1;
    return NO_ERROR;
}

HDIR newHandle() {
    do {
        ++lastHandle;
        if (lastHandle == HDIR_CREATE || lastHandle == 0)
            lastHandle = 2;
    } while (searches.count(lastHandle));
    return lastHandle;
}

} // namespace

void os2posix::resetSearches() {
    searches.clear();
}

APIRET DosFindFirst(PCSZ pszFileSpec, HDIR* phdir, ULONG flAttribute, PVOID pfindbuf, ULONG cbBuf,
                    ULONG* pcFileNames, ULONG ulInfoLevel) {
    if (!pszFileSpec || !phdir || !pfindbuf || !pcFileNames || ulInfoLevel != FIL_STANDARD)
        return ERROR_INVALID_PARAMETER;
    if (strnlen(pszFileSpec, CCHMAXPATH) >= CCHMAXPATH)
        return ERROR_FILENAME_EXCED_RANGE;
    std::string dir, pattern, host = ".";
    splitSpec(pszFileSpec, dir, pattern);
    if (!dir.empty()) {
        const APIRET rc = mapPath(dir.c_str(), host);
        if (rc != NO_ERROR)
            return rc;
    }
    Search search;
    APIRET rc = collect(host, pattern, flAttribute, search.entries);
    if (rc != NO_ERROR)
        return rc;
    rc = deliver(search, pfindbuf, cbBuf, pcFileNames);
    if (rc == ERROR_NO_MORE_FILES)
        return rc; // nothing found: no handle is kept
    const HDIR handle = *phdir == HDIR_CREATE ? newHandle() : *phdir;
    searches[handle] = std::move(search);
    *phdir = handle;
    return rc;
}

APIRET DosFindNext(HDIR hDir, PVOID pfindbuf, ULONG cbfindbuf, ULONG* pcFilenames) {
    if (!pfindbuf || !pcFilenames)
        return ERROR_INVALID_PARAMETER;
    const auto it = searches.find(hDir);
    if (it == searches.end())
        return ERROR_INVALID_HANDLE;
    return deliver(it->second, pfindbuf, cbfindbuf, pcFilenames);
}

APIRET DosFindClose(HDIR hDir) {
    return searches.erase(hDir) ? NO_ERROR : ERROR_INVALID_HANDLE;
}
