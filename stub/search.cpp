// The search for an archive that holds the installer's own package: the stub's executable
// first, then the archives and installer distributions in the directory the stub was started
// in. Each candidate's package is unpacked into the unpack directory (the driver's private
// directory) and its installer's version checked.
#include <cstring>

#include "archive/tsarchive.h"
#include "exeprobe/exeprobe.h"
#include "platform/trusted.h"
#include "stub/stub.h"

#ifndef OS2STUB_WEB_ADDRESS
#error "OS2STUB_WEB_ADDRESS must name the project's web address"
#endif

namespace {

const char* const searchPatterns[] = {"*.tsa", "tamsel-*.exe"};

constexpr char NO_INSTALLER_MESSAGE[] =
    "No sufficient Tamsel was found on your system or in the archive to be able to install. "
    "Please install a recent Tamsel separately. Tamsel is available from " OS2STUB_WEB_ADDRESS ".";

// Tries every file of startDirectory that matches pattern, in the order the file system
// returns them.
int unpackFromMatches(const char* startDirectory, const char* pattern,
                      const char* unpackDirectory) {
    char path[STUB_PATH_SIZE];
    if (joinPath(path, sizeof path, startDirectory, pattern) == nullptr) {
        return 0;
    }
    HDIR search = HDIR_CREATE;
    ULONG count = 1;
    FILEFINDBUF3 found;
    std::memset(&found, 0, sizeof found);
    APIRET rc =
        DosFindFirst(path, &search, FILE_NORMAL, &found, sizeof found, &count, FIL_STANDARD);
    while (count != 0 && rc == NO_ERROR) {
        found.achName[sizeof found.achName - 1] = '\0';
        if (joinPath(path, sizeof path, startDirectory, found.achName) != nullptr &&
            unpackInstallerFrom(path, unpackDirectory) == 1) {
            DosFindClose(search);
            return 1;
        }
        count = 1;
        std::memset(&found, 0, sizeof found);
        rc = DosFindNext(search, &found, sizeof found, &count);
    }
    DosFindClose(search);
    return 0;
}

// Unpacks the installer package of an opened archive and checks the installer's version.
int unpackOpened(TSArchive& archive, const char* unpackDirectory) {
    // An archive that names its own target would have the installer written wherever it says,
    // and an archive lying in the start directory can be anybody's: refuse it.
    if (archive.header.targetPath[0] != '\0') {
        return 0;
    }
    if (changeDirectory(unpackDirectory) != NO_ERROR) {
        return 0;
    }
    if (archive.unpack(TSARC_INSTALLER_PACKAGE) != TSARC_OK) {
        return 0;
    }
    std::int32_t major = 0, minor = 0, revision = 0;
    probeExeVersion(INSTALLER_PROGRAM, &major, &minor, &revision);
    if (isSufficientVersion(major, minor, revision)) {
        return 1;
    }
    deleteFiles(unpackDirectory, installerFiles, INSTALLER_FILE_COUNT);
    setErrorMessage("Tamsel package is too old: at least 0.9.14 is required");
    return 0;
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

} // namespace

int unpackInstallerFrom(const char* archivePath, const char* unpackDirectory) {
    TSArchive archive;
    int result = 0;
    if (archive.openHandle(openCandidate(archivePath)) != TSARC_OK) {
        setErrorMessage("Can't open package or corrupt file");
    } else {
        result = unpackOpened(archive, unpackDirectory);
    }
    // Also after a failed open: the file may have been opened before the failure.
    if (archive.archiveHandle > 0) {
        archive.close();
    }
    return result;
}

int findAndUnpackInstaller(const char* unpackDirectory) {
    char startDirectory[STUB_PATH_SIZE];
    // Learnt before the first candidate makes the unpack directory current.
    APIRET rc = queryCurrentDirectory(startDirectory);
    if (unpackInstallerFrom(stubPath, unpackDirectory) == 1) {
        return 1;
    }
    // Without a start directory there is nowhere sensible to look for further archives.
    if (rc == NO_ERROR) {
        for (const char* pattern : searchPatterns) {
            if (unpackFromMatches(startDirectory, pattern, unpackDirectory) == 1) {
                return 1;
            }
        }
    }
    setErrorMessage(NO_INSTALLER_MESSAGE);
    return 0;
}
