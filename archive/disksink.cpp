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
    std::memcpy(target, targetPath, targetLen < sizeof target ? targetLen : 0);
    target[targetLen < sizeof target ? targetLen : 0] = '\0';
    name[0] = '\0';
}

TSDiskSink::~TSDiskSink() {
    if (fileHandle > 0)
        rtClose(fileHandle);
}

TSOutcome TSDiskSink::open(const TSFileHeader& header, bool again) {
    if (tsFileNameProblem(target, header) != TSNameProblem::NONE)
        return TSOutcome::NAME_REFUSED;
    const std::size_t nameLen = tsFieldLength(header.name, sizeof header.name);
    if (rootGiven) {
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
    if (dir < 0)
        return TSOutcome::OPEN_FAILED;
    // Keeping a file is the create's own test, in the file system's matching of names: a
    // test of the name as spelled would miss .bashrc behind .BASHRC.
    errno = 0;
    fileHandle = existing == TSExisting::KEEP
                     ? rtCreateNewAt(dir, last, RT_SH_DENYWR, RT_S_IREAD | RT_S_IWRITE)
                     : rtCreateAt(dir, last, RT_SH_DENYWR, RT_S_IREAD | RT_S_IWRITE);
    if (fileHandle < 0) {
        const bool exists = existing == TSExisting::KEEP && errno == EEXIST;
        fileHandle = 0;
        return exists ? TSOutcome::EXISTS : TSOutcome::OPEN_FAILED;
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
    if (outcome != TSOutcome::COMPLETE && outcome != TSOutcome::UNKNOWN_METHOD)
        rtRemoveAt(dir, last);
}

TSOutcome TSCheckSink::open(const TSFileHeader& header, bool) {
    if (targetPath && tsFileNameProblem(targetPath, header) != TSNameProblem::NONE)
        return TSOutcome::NAME_REFUSED;
    return TSOutcome::COMPLETE;
}
