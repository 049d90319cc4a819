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
    for (BSRoot* item : archive.packHeaders) {
        TSPackHeader* pack = static_cast<TSPackHeaderLI*>(item)->data;
        if (pack->index == TSARC_INSTALLER_PACKAGE) {
            return pack;
        }
    }
    return nullptr;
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

// True when an opened archive is as it was built, or carries no digest to tell; otherwise it
// is reported as a damaged download.
bool digestHolds(TSArchive& archive, const char* archivePath) {
    switch (tsDigestVerify(archive)) {
    case TSDigestState::NONE:
    case TSDigestState::OK:
        return true;
    case TSDigestState::MISMATCH:
    case TSDigestState::UNREADABLE:
        break;
    }
    reportDamaged(archivePath, nullptr);
    return false;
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
    setErrorMessage("There is not enough space in the temporary directory ", directory, size,
                    archivePath);
}

// Unpacks the installer package of an opened archive, checks every file of it and the
// installer's version. With verify, the whole file is checked against its digest first.
CandidateFailure unpackOpened(TSArchive& archive, const char* archivePath,
                              const char* unpackDirectory, bool verify) {
    // An archive that names its own target would have the installer written wherever it says,
    // and an archive lying in the start directory can be anybody's: refuse it.
    if (!tsTargetPathAllowsInstaller(archive.header.targetPath)) {
        return CandidateFailure::NotHeld;
    }
    TSPackHeader* pack = installerPackage(archive);
    if (pack == nullptr) {
        return CandidateFailure::NotHeld;
    }
    if (verify && !digestHolds(archive, archivePath)) {
        return CandidateFailure::Damaged;
    }
    const std::int32_t declared = pack->origSize;
    const std::uint64_t needed = declared > 0 ? static_cast<std::uint64_t>(declared) : 0;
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

// The stub's own archive is read through the running executable itself, any other candidate
// only when the user could have put it where it lies; a refused file fails as one that does not
// open.
int openCandidate(const char* archivePath) {
    if (archivePath == nullptr) {
        return -1;
    }
    return std::strcmp(archivePath, stubPath) == 0 ? rtOpenOwnExecutable(archivePath)
                                                   : rtOpenTrusted(archivePath);
}

// A failed open of the stub's own archive is a damaged or cut download, unless the file
// could not be opened at all.
bool openFailureIsDamage(std::int32_t status) {
    return status != TSARC_OPEN_FAILED && status != TSARC_OUT_OF_MEMORY && status != TSARC_TOO_OLD;
}

// Opens the candidate and looks at it as far as that needs no directory: true when it opened,
// its own digest (for the stub's own file) holds and it names package 30000 for the stub's
// place; otherwise false with the reason in failure and the message set.
bool openCandidateArchive(TSArchive& archive, const char* archivePath, CandidateFailure& failure) {
    failure = CandidateFailure::NotHeld;
    const bool own = archivePath != nullptr && std::strcmp(archivePath, stubPath) == 0;
    std::int32_t status = archive.openHandle(openCandidate(archivePath));
    if (status != TSARC_OK) {
        setErrorMessage("Can't open package or corrupt file");
        // Only the stub's own archive is known to be meant as one.
        if (own && archive.failure.limit != TSLimit::NONE) {
            reportTooLarge(archivePath, archive.failure);
            failure = CandidateFailure::TooLarge;
        } else if (own && openFailureIsDamage(status)) {
            reportDamaged(archivePath, nullptr);
            failure = CandidateFailure::Damaged;
        }
        return false;
    }
    if (own && !digestHolds(archive, archivePath)) {
        // The installer would install this very file, whichever candidate it came from.
        failure = CandidateFailure::OwnDamaged;
        return false;
    }
    return tsTargetPathAllowsInstaller(archive.header.targetPath) &&
           installerPackage(archive) != nullptr;
}

// The search's state: where candidates go, and the message of the most useful failure so far.
struct Search {
    const char* tempDirectory;
    char* workDirectory;
    bool stopped = false;                 // no further candidate can be tried
    char message[STUB_MESSAGE_SIZE] = ""; // empty until a candidate's failure is worth showing
};

// 1 when the candidate yielded an installer, in a private directory of its own; otherwise its
// directory is gone again.
int tryCandidate(Search& search, const char* archivePath) {
    if (HostCaughtSignal() != 0) {
        search.stopped = true;
        return 0;
    }
    // A candidate is opened and looked at before anything is made for it, so that files that
    // hold no installer cost no directory.
    TSArchive archive;
    CandidateFailure failure = CandidateFailure::NotHeld;
    const bool own = std::strcmp(archivePath, stubPath) == 0;
    if (openCandidateArchive(archive, archivePath, failure)) {
        if (createWorkDirectory(search.tempDirectory, search.workDirectory) != 1) {
            // The temporary directory takes no candidate: its message is the one to show.
            textCopy(search.message, sizeof search.message, errorMessage);
            search.stopped = true;
            archive.close();
            return 0;
        }
        failure = unpackOpened(archive, archivePath, search.workDirectory, !own);
        if (failure == CandidateFailure::None) {
            archive.close();
            return 1;
        }
        removeWorkDirectory(search.tempDirectory, search.workDirectory);
        search.workDirectory[0] = '\0';
    }
    // Also after a failed open: the file may have been opened before the failure.
    if (archive.archiveHandle > 0) {
        archive.close();
    }
    if (failure == CandidateFailure::Stopped) {
        search.stopped = true;
    } else if (failure == CandidateFailure::Changed || failure == CandidateFailure::OwnDamaged) {
        // Somebody works against this run, or the file that the installer would install is
        // damaged: this message above all, and no further candidate.
        textCopy(search.message, sizeof search.message, errorMessage);
        search.stopped = true;
    } else if (failure != CandidateFailure::NotHeld && search.message[0] == '\0') {
        textCopy(search.message, sizeof search.message, errorMessage);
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

int unpackInstallerFrom(const char* archivePath, const char* unpackDirectory,
                        CandidateFailure* failure) {
    TSArchive archive;
    CandidateFailure result = CandidateFailure::NotHeld;
    if (openCandidateArchive(archive, archivePath, result)) {
        const bool own = std::strcmp(archivePath, stubPath) == 0;
        result = unpackOpened(archive, archivePath, unpackDirectory, !own);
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
    int holds = 1;
    // An archive that does not open is left to the installer, as without a digest.
    if (archive.openHandle(openCandidate(stubPath)) == TSARC_OK) {
        holds = digestHolds(archive, stubPath) ? 1 : 0;
    }
    if (archive.archiveHandle > 0) {
        archive.close();
    }
    return holds;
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
