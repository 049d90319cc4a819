// The driver: start an installed installer when it is recent enough, otherwise unpack one into
// a private directory inside the temporary directory while the please-wait window is shown;
// launch it, wait for it, and remove the private directory with everything in it, whatever the
// outcome.
#include "exeprobe/exeprobe.h"
#include "stub/stub.h"

char stubPath[STUB_PATH_SIZE];
char errorMessage[STUB_MESSAGE_SIZE];
ULONG installerResult = 0;

namespace {

struct Version {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t revision = 0;
};

// 1 when directory\TAMSEL.EXE can be probed; the version it carries is in version.
int probeInstaller(const char* directory, Version& version) {
    char installerPath[STUB_PATH_SIZE];
    if (joinPathOrReport(installerPath, sizeof installerPath, directory, INSTALLER_PROGRAM) ==
        nullptr) {
        return 0;
    }
    if (probeExeVersion(installerPath, &version.major, &version.minor, &version.revision) == 1) {
        return 1;
    }
    setErrorMessage("The unpacked Tamsel program could not be read: ", installerPath);
    return 0;
}

// The unpack path: the window is up for exactly as long as the search runs and is gone before
// any error box can appear. On success workDirectory holds the unpacked installer; on failure
// nothing of it is left.
int unpackInstaller(const char* tempDirectory, char* workDirectory, Version& version) {
    PleaseWaitWindow window;
    showPleaseWait(window);
    int found = findAndUnpackInstaller(tempDirectory, workDirectory);
    if (found == 1) {
        found = checkWorkDirectory(workDirectory) == 1 ? probeInstaller(workDirectory, version) : 0;
        if (found != 1) {
            removeWorkDirectory(tempDirectory, workDirectory);
        }
    }
    hidePleaseWait(window);
    return found;
}

// The check of the stub's own package before an installed Tamsel is started on it.
bool ownPackageIsWhole() {
    PleaseWaitWindow window;
    showPleaseWait(window, PLEASE_WAIT_CHECKING);
    const int whole = verifyOwnArchive();
    hidePleaseWait(window);
    return whole == 1;
}

} // namespace

int runStub(const char* tempDirectory) {
    char installedDirectory[STUB_PATH_SIZE];
    char workDirectory[STUB_PATH_SIZE];
    workDirectory[0] = '\0';
    const char* chosen = nullptr;
    bool unpacked = false;
    Version version;

    removeStaleWorkDirectories(tempDirectory);
    if (queryInstallPath(installedDirectory, sizeof installedDirectory) == 1) {
        char installerPath[STUB_PATH_SIZE];
        if (joinPath(installerPath, sizeof installerPath, installedDirectory, INSTALLER_PROGRAM) !=
                nullptr &&
            // Only when nobody else could have changed it or its directory.
            HostCheckTrustedFile(installerPath) == NO_ERROR &&
            probeExeVersion(installerPath, &version.major, &version.minor, &version.revision) ==
                1 &&
            isSufficientVersion(version.major, version.minor, version.revision)) {
            chosen = installedDirectory;
        }
    }
    // The installed installer reads the stub's own file: it must be whole before it starts.
    // Reading a large package takes a while, so the window shows for the time of the check.
    // (The unpack path checks it as its first candidate, with the window up.)
    if (chosen != nullptr && !ownPackageIsWhole()) {
        return 0;
    }
    if (chosen == nullptr) {
        if (unpackInstaller(tempDirectory, workDirectory, version) != 1) {
            return 0;
        }
        chosen = workDirectory;
        unpacked = true;
    }
    // A signal that came while unpacking, or a private directory that is no longer ours alone:
    // nothing is started.
    const bool mayStart =
        HostCaughtSignal() == 0 && (!unpacked || checkWorkDirectory(workDirectory) == 1);
    const int launched = mayStart && launchInstaller(chosen, version.major, version.minor,
                                                     version.revision, unpacked) == 1
                             ? 1
                             : 0;
    // The session has ended, or nothing was started: nothing holds the files any more.
    if (unpacked) {
        removeWorkDirectory(tempDirectory, workDirectory);
    }
    return launched;
}
