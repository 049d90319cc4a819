// Extraction of one package: walks its file headers, asks the callback what to do with each
// file, writes it with the decoder of its method, stamps it, and positions the archive at the
// next header.
//
// An archive is outside input, and the stub extracts into a shared temporary directory, so:
// - A name that is absolute, carries a drive (any ":") or has a ".." component ("\" and "/"
//   both separate), or that makes the joined path longer than 255 characters, is refused
//   before any directory is made: a failed attempt, with nothing written.
// - Files and the directories of their names are made through the calls that never follow a
//   symbolic link below the extraction root (targetPath, or the current directory) and never
//   write into anything but a regular file of our own. The extraction keeps the root and the
//   directories it wrote to open (TSDirCache), so each file is created relative to its
//   directory's handle, in any order of the files, and a directory is made at most once, not
//   walked to from the root for every file.
// - An attempt that fails after it opened the output file removes that file, so no partial or
//   corrupt file is left behind; a file that could not be opened is left alone. Why an attempt
//   failed stays in lastResult while the callback hears of it.
// - A header with a negative compSize is damaged: unpack returns TSARC_BAD_DATA, as for a
//   wrong magic, since neither the data nor the next header can be found. A negative origSize
//   fails that file before its output file is created; the next header is still found.
// - An answer to TSCB_NEXT_FILE other than cancel, extract or skip counts as skip, so the next
//   header is never read from inside a file's data.
#include <cstring>

#include "archive/dircache.h"
#include "archive/tsarchive.h"
#include "platform/os2path.h"
#include "platform/rtfile.h"

namespace {

constexpr std::size_t PATH_SIZE = TSDirCache::PATH_SIZE; // joined path and its terminator

using os2path::isSeparator;

std::int32_t normalAction(std::int32_t answer) {
    if (answer == TSACT_CANCEL || answer == TSACT_EXTRACT || answer == TSACT_SKIP)
        return answer;
    return TSACT_SKIP;
}

// The length of the part of targetPath that is the extraction root: up to and including its
// last separator. Text behind that separator joins the file's name, as the plain join would.
std::size_t rootLength(const char* text, std::size_t len) {
    while (len > 0 && !isSeparator(text[len - 1]))
        --len;
    return len;
}

// The output path of a file: targetPath directly followed by the name, and the name below the
// extraction root.
struct OutputPath {
    char joined[PATH_SIZE];
    const char* name = joined; // the part of joined below root
    bool safe = false;

    OutputPath(const TSArcHeader& archive, const TSFileHeader& file) {
        joined[0] = '\0';
        const std::size_t targetLen = tsFieldLength(archive.targetPath, sizeof(archive.targetPath));
        const std::size_t nameLen = tsFieldLength(file.name, sizeof(file.name));
        if (targetLen >= PATH_SIZE || nameLen >= PATH_SIZE - targetLen)
            return; // no room for both and the terminator
        std::memcpy(joined, archive.targetPath, targetLen);
        std::memcpy(joined + targetLen, file.name, nameLen);
        joined[targetLen + nameLen] = '\0';
        name = joined + rootLength(joined, targetLen);
        safe = os2path::isSafeBelowRoot(joined + targetLen) && os2path::isSafeBelowRoot(name);
    }
};

TSPackHeader* findPackage(BSList& packHeaders, std::int16_t index) {
    for (BSListIterator it = packHeaders.begin(), end = packHeaders.end(); it != end; ++it) {
        TSPackHeader* pack = static_cast<TSPackHeaderLI*>(*it)->data;
        if (pack->index == index)
            return pack;
    }
    return nullptr;
}

// Reads the file header at the archive's current position and checks it. Gives 0, or the
// status that ends the walk; a wrong magic goes to the callback when report is set. got is the
// count of bytes read.
std::int32_t readFileHeader(TSArchive& a, TSFileHeader& fh, bool report, int& got) {
    std::memset(&fh, 0, sizeof(fh));
    got = rtRead(a.archiveHandle, &fh, sizeof(fh));
    if (got <= 0)
        return TSARC_READ_FAILED;
    if (fh.magic != TSFILE_MAGIC) {
        if (report && a.callback)
            a.callback(TSCB_ERROR_CODE, TSERR_BAD_FILE_MAGIC, &fh, a.callbackUser);
        return TSARC_BAD_DATA;
    }
    if (fh.compSize < 0)
        return TSARC_BAD_DATA;
    return 0;
}

} // namespace

// One attempt at the file in the directory dir (-1: it could not be made or opened): its
// outcome, with the output file removed again unless COMPLETE. A refused name and a negative
// origSize fail before anything is created. An unknown method gives TSARC_UNKNOWN_METHOD in
// status, with the file left empty.
static TSDecodeResult attempt(TSArchive& a, TSFileHeader& fh, const OutputPath& path, int dir,
                              const char* last, std::int32_t& status) {
    if (!path.safe)
        return {TSOutcome::NAME_REFUSED, 0};
    if (fh.origSize < 0)
        return {TSOutcome::BAD_SIZE, 0};
    a.outputHandle = dir < 0 ? -1 : rtCreateAt(dir, last, RT_SH_DENYWR, RT_S_IREAD | RT_S_IWRITE);
    if (a.outputHandle < 0) {
        a.outputHandle = 0;
        return {TSOutcome::OPEN_FAILED, 0};
    }
    TSDecodeResult result{TSOutcome::COMPLETE, 0};
    switch (fh.method) {
    case 0:
        result = a.extractStored(&fh);
        break;
    case 1:
        result = a.extractBzip2(&fh);
        break;
    default:
        rtClose(a.outputHandle); // the file stays, empty
        a.outputHandle = 0;
        status = TSARC_UNKNOWN_METHOD;
        return result;
    }
    if (result.complete())
        rtSetTimes(a.outputHandle, fh.fileTime, fh.fileTime);
    rtClose(a.outputHandle);
    a.outputHandle = 0;
    if (!result.complete())
        rtRemoveAt(dir, last);
    return result;
}

// Extracts one file whose header was just read, with as many attempts as the callback asks
// for. Gives 0 (extracted or given up), TSARC_SEEK_FAILED or TSARC_UNKNOWN_METHOD; complete
// tells whether the file was written whole, which leaves the archive behind its data.
static std::int32_t extractFile(TSArchive& a, TSFileHeader& fh, std::int64_t dataPos,
                                TSDirCache& dirs, bool& complete) {
    const OutputPath path(a.header, fh);
    const char* last = path.name;
    int dir = path.safe ? dirs.parentOf(path.name, true, last) : -1;
    complete = false;
    while (true) {
        std::int32_t status = 0;
        a.lastResult = attempt(a, fh, path, dir, last, status);
        if (status != 0)
            return status;
        complete = a.lastResult.complete();
        if (complete || !a.callback)
            return 0;
        // The protocol's error code is bzip2's own; every other cause stays in lastResult.
        if (a.lastResult.outcome == TSOutcome::BZIP2_ERROR)
            a.callback(TSCB_ERROR_CODE, static_cast<std::int16_t>(a.lastResult.bzip2Code), &fh,
                       a.callbackUser);
        if (a.callback(TSCB_FILE_ERROR, 3, &fh, a.callbackUser) != TSACT_RETRY)
            return 0;
        if (rtSeek(a.archiveHandle, dataPos) < 0)
            return TSARC_SEEK_FAILED;
        if (path.safe) // the directories are not made again
            dir = dirs.parentOf(path.name, false, last);
    }
}

std::int32_t TSArchive::unpack(std::int16_t packageIndex) {
    TSPackHeader* pack = findPackage(packHeaders, packageIndex);
    if (!pack)
        return TSARC_NO_SUCH_PACKAGE;
    std::int64_t position = rtSeek(archiveHandle, pack->firstFileHeader);
    if (position < 0)
        return TSARC_SEEK_FAILED;
    const std::size_t targetLen = tsFieldLength(header.targetPath, sizeof(header.targetPath));
    TSDirCache dirs(header.targetPath,
                    targetLen < PATH_SIZE ? rootLength(header.targetPath, targetLen) : 0);
    const std::int16_t count = pack->fileCount;
    for (std::int16_t i = 0; i < count; ++i) {
        TSFileHeader fh;
        int got = 0;
        const std::int32_t status = readFileHeader(*this, fh, true, got);
        if (status != 0)
            return status;
        // The reads account for the position, so it needs no query of its own.
        const std::int64_t dataPos = position + got;
        // Taken before the callback sees the header, which it could change.
        const std::int64_t nextHeader = dataPos + fh.compSize;
        const std::int32_t action =
            callback ? normalAction(callback(TSCB_NEXT_FILE, 0, &fh, callbackUser)) : TSACT_EXTRACT;
        if (action == TSACT_CANCEL)
            return 0;
        bool complete = false;
        if (action == TSACT_EXTRACT) {
            const std::int32_t rc = extractFile(*this, fh, dataPos, dirs, complete);
            if (rc != 0)
                return rc;
        }
        // A decoder that wrote the file whole read exactly its data and stands behind them.
        if (!complete && rtSeek(archiveHandle, nextHeader) < 0)
            return TSARC_SEEK_FAILED;
        position = nextHeader;
    }
    return 0;
}

// Creates the directories that path names in front of its last component. The part that is
// targetPath is made as it stands; everything below it through the calls that never follow a
// link. Failures are ignored: they show up as a failed open of the file.
void TSArchive::makeDirectories(const char* path) {
    const char* last = nullptr;
    for (const char* p = path; *p; ++p)
        if (isSeparator(*p))
            last = p;
    if (!last || static_cast<std::size_t>(last - path) >= PATH_SIZE)
        return;
    const std::size_t dirLen = static_cast<std::size_t>(last - path);
    const std::size_t targetLen = tsFieldLength(header.targetPath, sizeof(header.targetPath));
    const std::size_t rootLen =
        targetLen < PATH_SIZE ? rootLength(header.targetPath, targetLen) : 0;
    // The root may end with the separator in front of the last component (dirLen + 1).
    const bool belowRoot =
        rootLen <= dirLen + 1 && std::memcmp(path, header.targetPath, rootLen) == 0;
    const std::size_t split = belowRoot ? rootLen : 0;
    TSDirCache dirs(path, split);
    const char* name = nullptr;
    dirs.parentOf(path + split, true, name);
}

std::int16_t TSArchive::walkFileHeaders(TSPackHeader* pack, FileHeaderVisitor visit, void* user) {
    if (!pack)
        return 0;
    if (rtSeek(archiveHandle, pack->firstFileHeader) < 0)
        return -1;
    std::int16_t visited = 0;
    for (std::int16_t i = 0; i < pack->fileCount; ++i) {
        TSFileHeader fh;
        int got = 0;
        if (readFileHeader(*this, fh, false, got) != 0)
            return -1;
        const std::int64_t dataPos = rtTell(archiveHandle);
        const std::int64_t nextHeader = dataPos + fh.compSize;
        if (visit)
            visit(&fh, user);
        if (dataPos < 0 || rtSeek(archiveHandle, nextHeader) < 0)
            return -1;
        ++visited;
    }
    return visited;
}
