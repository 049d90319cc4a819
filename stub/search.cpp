// The search for an archive that holds the installer's own package: the stub's executable
// first, then the archives and installer distributions in the directory the stub was started
// in. Each candidate gets a private directory of its own; its package is unpacked there, every
// file of it checked, and its installer's version probed. A candidate that fails has its
// directory removed before the next one is tried, so no installer ever runs beside another
// candidate's files.
#include <cstdio>
#include <cstring>

#include "archive/digest.h"
#include "archive/tsarchive.h"
#include "exeprobe/exeprobe.h"
#include "platform/rtfile.h"
#include "platform/trusted.h"
#include "stub/stub.h"

namespace {

const char* const searchPatterns[] = {"*.tsa", "tamsel-*.exe"};

// What the extraction callback learns about package 30000.
struct UnpackWatch {
    const TSArchive* archive = nullptr;
    bool fileFailed = false;
    bool shortWrite = false;
    bool stopped = false;
    bool noMemory = false; // a file failed for want of memory, not for its bytes
    char firstFailed[sizeof(TSFileHeader::name) + 1] = "";
};

// Records every file that fails and gives it up (a damaged file does not get better when it is
// read again); stops at the next file once a signal has come.
std::int32_t watchUnpack(std::int16_t mode, std::int16_t value, TSFileHeader* header, void* user) {
    UnpackWatch& watch = *static_cast<UnpackWatch*>(user);
    switch (mode) {
    case TSCB_NEXT_FILE:
        if (HostCaughtSignal() != 0) {
            watch.stopped = true;
            return TSACT_CANCEL;
        }
        return TSACT_EXTRACT;
    case TSCB_FILE_ERROR:
        // Every failed file ends with this report; the outcome of its attempt says why.
        if (value == 3) {
            if (watch.archive->lastResult.outcome == TSOutcome::SHORT_WRITE) {
                watch.shortWrite = true;
            }
            if (watch.archive->lastResult.outcome == TSOutcome::NO_MEMORY) {
                watch.noMemory = true;
            }
            if (!watch.fileFailed) {
                watch.fileFailed = true;
                std::memcpy(watch.firstFailed, header->name, sizeof header->name);
                watch.firstFailed[sizeof header->name] = '\0';
            }
        }
        return TSACT_SKIP;
    default:
        return 0;
    }
}

// The installer package of an opened archive, or null.
TSPackHeader* installerPackage(TSArchive& archive) {
    return tsFindPackage(archive, TSARC_INSTALLER_PACKAGE);
}

// Names the limit that the stub's own archive met, and what it has.
void reportTooLarge(const char* archivePath, const TSOpenFailure& failure) {
    char counts[200];
    std::snprintf(counts, sizeof counts,
                  ": it has %lld %s, more than the %lld that this stub reads",
                  static_cast<long long>(failure.found), tsLimitUnit(failure.limit),
                  static_cast<long long>(tsLimitValue(failure.limit)));
    setErrorMessage("The package ", archivePath, " is too large for this stub", counts);
    textAppend(errorMessage, sizeof errorMessage, ".");
}

void reportDamaged(const char* archivePath, const char* member) {
    setErrorMessage("The archive ", archivePath, " is damaged or incomplete");
    if (member != nullptr && member[0] != '\0') {
        textAppend(errorMessage, sizeof errorMessage, ": its file ");
        textAppend(errorMessage, sizeof errorMessage, member);
        textAppend(errorMessage, sizeof errorMessage, " could not be unpacked");
    }
    textAppend(errorMessage, sizeof errorMessage, ". Please download it again.");
}

void reportNoMemory(const char* archivePath) {
    setErrorMessage("There is not enough memory to check and unpack Tamsel from ", archivePath,
                    ". Please close some programs, or allow this one more memory, and try again.");
}

// How a digest check of a candidate failed: a damaged or cut download, or too little memory to
// tell.
CandidateFailure digestFailure(const TSDigestCheck& check, const char* archivePath, bool own) {
    if (check.stopped) {
        return CandidateFailure::Stopped;
    }
    if (check.noMemory) {
        reportNoMemory(archivePath);
        return CandidateFailure::NoMemory;
    }
    if (check.state == TSDigestState::UNREADABLE) {
        // Nothing is known to be damaged: the file could not be read to tell.
        setErrorMessage("The archive ", archivePath,
                        " could not be read to check it: a read of the file failed.");
    } else {
        reportDamaged(archivePath, nullptr);
    }
    // The installer would install the stub's own file, whichever candidate it came from.
    return own ? CandidateFailure::OwnDamaged : CandidateFailure::Damaged;
}

// A signal ends a digest check at once: the run stops, and nothing has been made yet.
bool signalCaught() {
    return HostCaughtSignal() != 0;
}

// Names the temporary directory, the parent of the private one that the check was made in.
void reportNoSpace(const char* archivePath, const char* unpackDirectory, std::uint64_t needed) {
    char directory[STUB_PATH_SIZE];
    textCopy(directory, sizeof directory, unpackDirectory);
    char* last = std::strrchr(directory, '\\');
    if (last != nullptr) {
        last[last == directory || last[-1] == ':' ? 1 : 0] = '\0';
    }
    char size[80];
    std::snprintf(size, sizeof size, "\n%llu KB are needed to unpack Tamsel from ",
                  static_cast<unsigned long long>((needed + 1023) / 1024));
    setErrorMessage("There is not enough space in the temporary directory ",
                    shownTempDirectory(directory), size, archivePath);
}

// Opens the stub's own file and checks the package that follows its executable image. NotHeld
// without a message when nothing follows the image (there is no package) or the file cannot be
// opened at all; None when a package follows that opened and is whole, or that carries no
// digest to tell; any other failure with its message set. Whatever follows the image is meant
// as a package, so one that does not open, does not end where its digest ends, or is shorter
// than the image itself is a damaged download.
CandidateFailure openOwnPackage(TSArchive& archive) {
    const int handle = rtOpenOwnExecutable(stubPath);
    if (handle < 0) {
        archive.openHandle(handle);
        setErrorMessage("Can't open package or corrupt file");
        return CandidateFailure::NotHeld;
    }
    const std::int64_t image = rtOwnImageLength(handle);
    const std::int64_t length = rtLength(handle);
    if (image >= 0 && length == image) {
        rtClose(handle);
        return CandidateFailure::NotHeld;
    }
    if (image >= 0 && length >= 0 && length < image) {
        rtClose(handle);
        reportDamaged(stubPath, nullptr);
        return CandidateFailure::OwnDamaged;
    }
    // One pass over the file gives the digest's verdict and the catalogue.
    TSDigestCheck check;
    const std::int32_t status = tsOpenChecked(archive, handle, image, signalCaught, check);
    // A block that the file cannot hold is damage, whatever its allocation would have done.
    if (status == TSARC_OUT_OF_MEMORY && archive.failure.limit == TSLimit::NONE &&
        !archive.failure.cut) {
        reportNoMemory(stubPath);
        return CandidateFailure::NoMemory;
    }
    if (archive.failure.limit != TSLimit::NONE) {
        reportTooLarge(stubPath, archive.failure);
        return CandidateFailure::TooLarge;
    }
    // An archive of a format version before 3 has no digest and is read as ever: not this
    // stub's, but no damage either.
    if (status == TSARC_TOO_OLD) {
        setErrorMessage("Can't open package or corrupt file");
        return CandidateFailure::NotHeld;
    }
    if (status != TSARC_OK) {
        reportDamaged(stubPath, nullptr);
        return CandidateFailure::OwnDamaged;
    }
    return check.holds() ? CandidateFailure::None : digestFailure(check, stubPath, true);
}

// Looks at a candidate once, before anything is made for it: opens it (the stub's own file
// through the running executable, with its package checked whole; any other only when the user
// could have put it where it lies) and checks that it names package 30000 for the stub's place
// and, for a candidate beside the stub, that its digest holds.
CandidateFailure examine(TSArchive& archive, const char* archivePath, bool own) {
    if (own) {
        const CandidateFailure failure = openOwnPackage(archive);
        if (failure != CandidateFailure::None) {
            return failure;
        }
    } else if (archive.openHandle(rtOpenTrusted(archivePath)) != TSARC_OK) {
        // A file that the user could have put there but that could not be held against writers
        // is worth naming when nothing else serves.
        char cause[STUB_MESSAGE_SIZE / 2];
        if (HostDescribeUnheldFile(cause, sizeof cause) == NO_ERROR && cause[0] != '\0') {
            setErrorMessage("The archive ", archivePath, " was passed over. ", cause);
            return CandidateFailure::Unheld;
        }
        setErrorMessage("Can't open package or corrupt file");
        return CandidateFailure::NotHeld;
    }
    // An archive that names its own target would have the installer written wherever it says,
    // and an archive lying in the start directory can be anybody's: refuse it.
    if (!tsTargetPathAllowsInstaller(archive.header.targetPath) ||
        installerPackage(archive) == nullptr) {
        return CandidateFailure::NotHeld;
    }
    if (!own) {
        const TSDigestCheck check = tsDigestCheck(archive, -1, signalCaught);
        if (!check.holds()) {
            return digestFailure(check, archivePath, false);
        }
    }
    return CandidateFailure::None;
}

// What the files of a package take: on the disk, in whole allocation units, and the largest of
// them, as their headers say.
struct PackageSize {
    std::uint64_t unit = 1;
    std::uint64_t onDisk = 0;
    std::uint64_t largest = 0;
    char largestName[sizeof(TSFileHeader::name) + 1] = "";
};

void addFileSize(TSFileHeader* header, void* user) {
    PackageSize& size = *static_cast<PackageSize*>(user);
    const std::int32_t declared = header->origSize;
    const std::uint64_t bytes = declared > 0 ? static_cast<std::uint64_t>(declared) : 0;
    size.onDisk += (bytes + size.unit - 1) / size.unit * size.unit;
    if (bytes > size.largest || size.largestName[0] == '\0') {
        size.largest = bytes;
        std::memcpy(size.largestName, header->name, sizeof header->name);
        size.largestName[sizeof header->name] = '\0';
    }
}

// The size of package 30000 in unpackDirectory's file system; from its header alone when its
// file headers cannot be walked (unpacking then fails on them in its turn).
PackageSize installerSize(TSArchive& archive, TSPackHeader* pack, const char* unpackDirectory) {
    PackageSize size;
    ULONG unit = 0;
    if (HostQueryAllocationUnit(unpackDirectory, &unit) == NO_ERROR && unit != 0) {
        size.unit = unit;
    }
    if (archive.walkFileHeaders(pack, addFileSize, &size) < 0) {
        const std::int32_t declared = pack->origSize;
        size.onDisk = declared > 0 ? static_cast<std::uint64_t>(declared) : 0;
        size.largest = 0;
    }
    return size;
}

void reportFileSizeLimit(const char* archivePath, const PackageSize& size, std::uint64_t limit) {
    char figure[80];
    const bool small = limit < 1024;
    std::snprintf(figure, sizeof figure, "A file size limit of %llu %s (ulimit -f) stops Tamsel ",
                  static_cast<unsigned long long>(small ? limit : limit / 1024),
                  small ? "bytes" : "KB");
    setErrorMessage(figure, "from being unpacked from ", archivePath, ": its file ");
    std::snprintf(figure, sizeof figure, " has %llu KB. Please raise the limit and try again.",
                  static_cast<unsigned long long>((size.largest + 1023) / 1024));
    textAppend(errorMessage, sizeof errorMessage, size.largestName);
    textAppend(errorMessage, sizeof errorMessage, figure);
}

// Unpacks the installer package of an examined archive into unpackDirectory, checks every
// file of it and the installer's version. Room for it is checked first: the space that its
// files take on the disk, and the file size limit for the largest of them.
CandidateFailure unpackExamined(TSArchive& archive, const char* archivePath,
                                const char* unpackDirectory) {
    const PackageSize size = installerSize(archive, installerPackage(archive), unpackDirectory);
    const std::uint64_t needed = size.onDisk;
    std::uint64_t limit = 0;
    if (HostQueryFileSizeLimit(&limit) == NO_ERROR && size.largest > limit) {
        reportFileSizeLimit(archivePath, size, limit);
        return CandidateFailure::NoSpace;
    }
    std::uint64_t available = 0;
    if (HostQueryFreeSpace(unpackDirectory, &available) == NO_ERROR && available < needed) {
        reportNoSpace(archivePath, unpackDirectory, needed);
        return CandidateFailure::NoSpace;
    }
    if (changeDirectory(unpackDirectory) != NO_ERROR) {
        return CandidateFailure::NotHeld;
    }
    // The files go into the current directory: it must be the one just made.
    if (checkWorkDirectory(unpackDirectory) != 1) {
        return CandidateFailure::Changed;
    }
    UnpackWatch watch;
    watch.archive = &archive;
    archive.setCallback(watchUnpack, &watch);
    std::int32_t status = archive.unpack(TSARC_INSTALLER_PACKAGE);
    archive.setCallback(nullptr, nullptr);
    if (watch.stopped || HostCaughtSignal() != 0) {
        return CandidateFailure::Stopped;
    }
    if (watch.noMemory) {
        reportNoMemory(archivePath);
        return CandidateFailure::NoMemory;
    }
    // A write cut short, or an output file that could not be made on a disk that is full now.
    if (watch.shortWrite ||
        (watch.fileFailed && HostQueryFreeSpace(unpackDirectory, &available) == NO_ERROR &&
         available < EXTRACT_BUFFER_SIZE)) {
        reportNoSpace(archivePath, unpackDirectory, needed);
        return CandidateFailure::NoSpace;
    }
    if (status != TSARC_OK || watch.fileFailed) {
        reportDamaged(archivePath, watch.firstFailed);
        return CandidateFailure::Damaged;
    }
    if (checkWorkDirectory(unpackDirectory) != 1) {
        return CandidateFailure::Changed;
    }
    std::int32_t major = 0, minor = 0, revision = 0;
    probeExeVersion(INSTALLER_PROGRAM, &major, &minor, &revision);
    if (isSufficientVersion(major, minor, revision)) {
        return CandidateFailure::None;
    }
    setErrorMessage("Tamsel package is too old: at least ", INSTALLER_MIN_VERSION_TEXT,
                    " is required");
    return CandidateFailure::NotHeld;
}

// The search's state: where candidates go, and the message of the most useful failure so far.
struct Search {
    const char* tempDirectory;
    char* workDirectory;
    bool stopped = false;                 // no further candidate can be tried
    char message[STUB_MESSAGE_SIZE] = ""; // empty until a candidate's failure is worth showing
};

// 1 when the candidate yielded an installer, in a private directory of its own; otherwise its
// directory is gone again, and the search learns whether its failure is the one to show.
int tryCandidate(Search& search, const char* archivePath) {
    if (HostCaughtSignal() != 0) {
        search.stopped = true;
        return 0;
    }
    CandidateFailure failure = CandidateFailure::NotHeld;
    if (unpackInstallerFrom(archivePath, search.tempDirectory, search.workDirectory, &failure) ==
        1) {
        return 1;
    }
    switch (failure) {
    case CandidateFailure::None:
    case CandidateFailure::NotHeld:
        break;
    case CandidateFailure::Stopped:
        search.stopped = true;
        break;
    case CandidateFailure::NoWorkDirectory:
    case CandidateFailure::Changed:
    case CandidateFailure::OwnDamaged:
    case CandidateFailure::NoMemory:
        // The temporary directory takes no candidate, somebody works against this run, the
        // file that the installer would install is damaged, or memory runs short: this message
        // above all, and no further candidate.
        textCopy(search.message, sizeof search.message, errorMessage);
        search.stopped = true;
        break;
    case CandidateFailure::Damaged:
    case CandidateFailure::Unheld:
    case CandidateFailure::TooLarge:
    case CandidateFailure::NoSpace:
        if (search.message[0] == '\0') {
            textCopy(search.message, sizeof search.message, errorMessage);
        }
        break;
    }
    return 0;
}

// Tries every file of startDirectory that matches pattern, in the order the file system
// returns them.
int unpackFromMatches(Search& search, const char* startDirectory, const char* pattern) {
    char path[STUB_PATH_SIZE];
    if (joinPath(path, sizeof path, startDirectory, pattern) == nullptr) {
        return 0;
    }
    HDIR handle = HDIR_CREATE;
    ULONG count = 1;
    FILEFINDBUF3 found;
    std::memset(&found, 0, sizeof found);
    APIRET rc =
        DosFindFirst(path, &handle, FILE_NORMAL, &found, sizeof found, &count, FIL_STANDARD);
    while (count != 0 && rc == NO_ERROR && !search.stopped) {
        found.achName[sizeof found.achName - 1] = '\0';
        if (joinPath(path, sizeof path, startDirectory, found.achName) != nullptr &&
            tryCandidate(search, path) == 1) {
            DosFindClose(handle);
            return 1;
        }
        count = 1;
        std::memset(&found, 0, sizeof found);
        rc = DosFindNext(handle, &found, sizeof found, &count);
    }
    DosFindClose(handle);
    return 0;
}

} // namespace

int unpackInstallerFrom(const char* archivePath, const char* tempDirectory, char* workDirectory,
                        CandidateFailure* failure) {
    workDirectory[0] = '\0';
    // The one place that tells the stub's own file from a candidate beside it.
    const bool own = archivePath != nullptr && std::strcmp(archivePath, stubPath) == 0;
    TSArchive archive;
    CandidateFailure result =
        archivePath != nullptr ? examine(archive, archivePath, own) : CandidateFailure::NotHeld;
    // Only a candidate that holds an installer costs a directory.
    if (result == CandidateFailure::None) {
        if (createWorkDirectory(tempDirectory, workDirectory) != 1) {
            result = CandidateFailure::NoWorkDirectory;
        } else {
            result = unpackExamined(archive, archivePath, workDirectory);
            if (result != CandidateFailure::None) {
                removeWorkDirectory(tempDirectory, workDirectory);
                workDirectory[0] = '\0';
            }
        }
    }
    // Also after a failed open: the file may have been opened before the failure.
    if (archive.archiveHandle > 0) {
        archive.close();
    }
    if (failure != nullptr) {
        *failure = result;
    }
    return result == CandidateFailure::None ? 1 : 0;
}

int verifyOwnArchive() {
    TSArchive archive;
    const CandidateFailure failure = openOwnPackage(archive);
    if (archive.archiveHandle > 0) {
        archive.close();
    }
    switch (failure) {
    case CandidateFailure::OwnDamaged:
    case CandidateFailure::NoMemory:
    case CandidateFailure::Stopped:
        return 0;
    default:
        // No package, a whole one, or one that only this stub cannot read: the installer
        // reads the file itself.
        return 1;
    }
}

int findAndUnpackInstaller(const char* tempDirectory, char* workDirectory) {
    workDirectory[0] = '\0';
    Search search{tempDirectory, workDirectory};
    char startDirectory[STUB_PATH_SIZE];
    // Learnt before the first candidate makes its unpack directory current.
    APIRET rc = queryCurrentDirectory(startDirectory);
    if (tryCandidate(search, stubPath) == 1) {
        return 1;
    }
    // Without a start directory there is nowhere sensible to look for further archives.
    if (rc == NO_ERROR) {
        for (const char* pattern : searchPatterns) {
            if (!search.stopped && unpackFromMatches(search, startDirectory, pattern) == 1) {
                return 1;
            }
        }
    }
    if (search.message[0] != '\0') {
        setErrorMessage(search.message);
    } else {
        setErrorMessage(NO_INSTALLER_MESSAGE);
    }
    return 0;
}
