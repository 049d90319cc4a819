// The inspector's test mode: extracts every package into a private temporary directory (in
// place of the archive's own target path), lets the extraction verify each file's checksum,
// prints one verdict per file and a summary, and removes everything it wrote.
#include "tools/arcinspect/testmode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/tsarchive.h"

namespace {

struct Verdict {
    std::string name;
    std::string reason; // empty: OK
};

struct Log {
    const TSArchive* archive = nullptr; // for the cause of a failed attempt
    std::vector<Verdict> files;
    std::vector<std::string> packageFailures;
};

std::string nameOf(const TSFileHeader* h) {
    return std::string(h->name, tsFieldLength(h->name, sizeof(h->name)));
}

void setReason(Log& log, const std::string& reason) {
    if (!log.files.empty() && log.files.back().reason.empty())
        log.files.back().reason = reason;
}

std::string bzip2Reason(int code) {
    switch (code) {
    case -1:
        return "bzip2 error -1 (data past the end of the stream)";
    case -4:
        return "bzip2 error -4 (damaged data)";
    case -5:
        return "bzip2 error -5 (no bzip2 stream header)";
    case -7:
        return "bzip2 error -7 (data end before the stream does)";
    default:
        return "bzip2 error " + std::to_string(code);
    }
}

std::int32_t record(std::int16_t mode, std::int16_t value, TSFileHeader* h, void* user) {
    Log& log = *static_cast<Log*>(user);
    switch (mode) {
    case TSCB_NEXT_FILE:
        log.files.push_back({nameOf(h), ""});
        return TSACT_EXTRACT;
    case TSCB_PROGRESS:
        return 0;
    case TSCB_ARCHIVE_ERROR:
        setReason(log, "archive read failed");
        return 0;
    case TSCB_ERROR_CODE:
        if (value == TSERR_BAD_FILE_MAGIC)
            log.files.push_back({nameOf(h), "bad file header magic"});
        else
            setReason(log, bzip2Reason(value));
        return 0;
    case TSCB_FILE_ERROR:
        if (value == 1)
            setReason(log, "short write");
        else
            setReason(log, tsOutcomeName(log.archive->lastResult.outcome));
        return TSACT_SKIP; // give the file up
    }
    return 0;
}

// A fresh directory below $TMPDIR (else /tmp), or empty.
std::string makePrivateDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/arcinspect.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

// Extracts every package once (by index, as unpack finds them) below the archive's target path.
void extractAll(TSArchive& archive, Log& log) {
    std::vector<std::int16_t> done;
    for (BSListIterator it = archive.packHeaders.begin(), end = archive.packHeaders.end();
         it != end; ++it) {
        const std::int16_t index = static_cast<TSPackHeaderLI*>(*it)->data->index;
        if (std::find(done.begin(), done.end(), index) != done.end())
            continue;
        done.push_back(index);
        const std::size_t before = log.files.size();
        const std::int32_t status = archive.unpack(index);
        if (status == TSARC_UNKNOWN_METHOD && log.files.size() > before)
            setReason(log, "unknown method");
        else if (status != 0)
            log.packageFailures.push_back("package " + std::to_string(index) + ": " +
                                          std::to_string(status) + " " + tsStatusName(status));
    }
}

int printVerdicts(const Log& log) {
    int failed = 0;
    for (const Verdict& v : log.files) {
        if (v.reason.empty()) {
            std::printf("OK %s\n", v.name.c_str());
        } else {
            std::printf("FAILED %s: %s\n", v.name.c_str(), v.reason.c_str());
            ++failed;
        }
    }
    for (const std::string& p : log.packageFailures)
        std::printf("FAILED %s\n", p.c_str());
    std::printf("%d files tested, %d OK, %d failed%s\n", static_cast<int>(log.files.size()),
                static_cast<int>(log.files.size()) - failed, failed,
                log.packageFailures.empty() ? "" : ", and a package could not be read");
    return failed == 0 && log.packageFailures.empty() ? 0 : 1;
}

} // namespace

int arcinspectTest(const char* archivePath) {
    TSArchive archive;
    const std::int32_t status = archive.open(archivePath);
    if (status != 0) {
        std::printf("open failed: %d %s\n", static_cast<int>(status), tsStatusName(status));
        archive.close();
        return 1;
    }
    const std::string dir = makePrivateDirectory();
    const std::string target = dir + "/";
    if (dir.empty() || target.size() >= sizeof(archive.header.targetPath)) {
        std::fprintf(stderr, "arcinspect: cannot make a private temporary directory\n");
        archive.close();
        return 2;
    }
    std::memset(archive.header.targetPath, 0, sizeof(archive.header.targetPath));
    std::memcpy(archive.header.targetPath, target.c_str(), target.size());

    Log log;
    log.archive = &archive;
    archive.setCallback(record, &log);
    extractAll(archive, log);
    archive.close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return printVerdicts(log);
}
