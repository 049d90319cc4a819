// The disk sink and the directory walk under it.
#include "archive/disksink.h"

#include <cerrno>
#include <cstring>

#include "archive/records.h"
#include "platform/os2path.h"
#include "platform/rtfile.h"

namespace {

using os2path::isSeparator;

} // namespace

std::size_t tsRootLength(const char* text, std::size_t len) {
    while (len > 0 && !isSeparator(text[len - 1]))
        --len;
    return len;
}

TSDiskSink::TSDiskSink(const char* targetPath, const char* root, TSExisting existingFiles)
    : targetLen(tsFieldLength(targetPath, sizeof target)),
      rootLen(tsRootLength(targetPath, targetLen < sizeof target ? targetLen : 0)),
      rootGiven(root != nullptr), existing(existingFiles),
      dirs(root ? root : targetPath, root ? std::strlen(root) : rootLen) {
    init(targetPath);
}

TSDiskSink::TSDiskSink(const char* targetPath, int base, const char* below,
                       TSExisting existingFiles, bool join)
    : targetLen(tsFieldLength(targetPath, sizeof target)), rootLen(0), rootGiven(true),
      joinTarget(join), existing(existingFiles), dirs(base, below) {
    init(targetPath);
}

void TSDiskSink::init(const char* targetPath) {
    std::memcpy(target, targetPath, targetLen < sizeof target ? targetLen : 0);
    target[targetLen < sizeof target ? targetLen : 0] = '\0';
    name[0] = '\0';
}

TSDiskSink::~TSDiskSink() {
    if (fileHandle > 0)
        rtClose(fileHandle);
}

TSOutcome TSDiskSink::open(const TSFileHeader& header, bool again) {
    dirFailed = false;
    if (tsFileNameProblem(target, header) != TSNameProblem::NONE)
        return TSOutcome::NAME_REFUSED;
    const std::size_t nameLen = tsFieldLength(header.name, sizeof header.name);
    if (joinTarget) {
        // The name rule keeps the join within the path limit; the target path itself must
        // stay below the directory too.
        if (targetLen + nameLen >= sizeof name)
            return TSOutcome::NAME_REFUSED;
        std::memcpy(name, target, targetLen);
        std::memcpy(name + targetLen, header.name, nameLen);
        name[targetLen + nameLen] = '\0';
        if (!os2path::isSafeBelowRoot(name))
            return TSOutcome::NAME_REFUSED;
    } else if (rootGiven) {
        std::memcpy(name, header.name, nameLen);
        name[nameLen] = '\0';
    } else {
        // The name below the root: what follows targetPath's last separator, then the name.
        const std::size_t tail = targetLen - rootLen;
        std::memcpy(name, target + rootLen, tail);
        std::memcpy(name + tail, header.name, nameLen);
        name[tail + nameLen] = '\0';
        if (!os2path::isSafeBelowRoot(name))
            return TSOutcome::NAME_REFUSED;
    }
    // The directories are made once, before the first attempt.
    dir = dirs.parentOf(name, !again, last);
    dirFailed = dir < 0;
    if (dirFailed)
        return TSOutcome::OPEN_FAILED;
    // Keeping a file is the create's own test, in the file system's matching of names: a
    // test of the name as spelled would miss .bashrc behind .BASHRC.
    errno = 0;
    spare[0] = '\0';
    replaceFailed = 0;
    const int perm = RT_S_IREAD | RT_S_IWRITE;
    switch (existing) {
    case TSExisting::KEEP:
        fileHandle = rtCreateNewAt(dir, last, RT_SH_DENYWR, perm);
        break;
    case TSExisting::REPLACE:
        fileHandle = rtCreateAt(dir, last, RT_SH_DENYWR, perm);
        break;
    case TSExisting::REPLACE_WHOLE:
        fileHandle = rtCreateReplacementAt(dir, last, spare, perm);
        break;
    }
    if (fileHandle < 0) {
        const bool exists = existing == TSExisting::KEEP && errno == EEXIST;
        fileHandle = 0;
        spare[0] = '\0';
        return exists ? TSOutcome::EXISTS : TSOutcome::OPEN_FAILED;
    }
    if (spare[0]) {
        const std::size_t dirLen = static_cast<std::size_t>(last - name);
        std::memcpy(written, name, dirLen);
        std::memcpy(written + dirLen, spare, std::strlen(spare) + 1);
    }
    out = TSHandleOutput(fileHandle);
    return TSOutcome::COMPLETE;
}

void TSDiskSink::close(const TSFileHeader& header, TSOutcome outcome) {
    if (fileHandle <= 0)
        return;
    if (outcome == TSOutcome::COMPLETE)
        rtSetTimes(fileHandle, header.fileTime, header.fileTime);
    rtClose(fileHandle);
    fileHandle = 0;
    out = TSHandleOutput(0);
    if (spare[0]) {
        // A file that is to replace another takes its place only whole; else the other one
        // stays as it was, and so does it when the replacement itself fails.
        if (outcome != TSOutcome::COMPLETE || rtReplaceAt(dir, spare, last) != 0) {
            if (outcome == TSOutcome::COMPLETE)
                replaceFailed = errno != 0 ? errno : EPERM;
            rtRemoveAt(dir, spare);
        }
        spare[0] = '\0';
        return;
    }
    if (outcome != TSOutcome::COMPLETE && outcome != TSOutcome::UNKNOWN_METHOD)
        rtRemoveAt(dir, last);
}

TSOutcome TSCheckSink::open(const TSFileHeader& header, bool) {
    if (targetPath && tsFileNameProblem(targetPath, header) != TSNameProblem::NONE)
        return TSOutcome::NAME_REFUSED;
    return TSOutcome::COMPLETE;
}
