#include "tests/stub/recording_platform_field.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

#include "platform/posix/hostpath.h"
#include "tests/stub/recording_platform.h"

namespace recplat {

namespace {

FieldScript theFieldScript;
int randomDraws = 0;
std::map<HPRIVDIR, std::string> heldDirectories; // handle -> host path
HPRIVDIR nextHandle = 0x900;

void record(const std::string& line) {
    calls().push_back(line);
}

// The host path of an OS/2 path, mapped by the backend through the drives the fixture set up;
// "" when the test works on no sandbox files or the path does not map.
std::string hostPath(const std::string& os2Path) {
    std::string host;
    if (!script().hostFiles || os2posix::mapPath(os2Path.c_str(), host) != NO_ERROR) {
        return "";
    }
    return host;
}

} // namespace

FieldScript& fieldScript() {
    return theFieldScript;
}

ULONG randomValue(int n) {
    return 0x5EED0000u + static_cast<ULONG>(n) * 0x01010101u;
}

void resetField() {
    theFieldScript = FieldScript();
    randomDraws = 0;
    heldDirectories.clear();
}

} // namespace recplat

using recplat::fieldScript;

APIRET HostCreatePrivateDir(PCSZ pszDir, HPRIVDIR* phdir) {
    recplat::record("HostCreatePrivateDir " + std::string(pszDir));
    auto scripted = fieldScript().createPrivateDirResults.find(pszDir);
    if (scripted != fieldScript().createPrivateDirResults.end()) {
        return scripted->second;
    }
    std::string host = recplat::hostPath(pszDir);
    if (!host.empty() && ::mkdir(host.c_str(), 0700) != 0) {
        return errno == EEXIST ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
    }
    *phdir = recplat::nextHandle++;
    recplat::heldDirectories[*phdir] = host;
    return NO_ERROR;
}

APIRET HostCheckTempDir(PCSZ pszDir) {
    recplat::record("HostCheckTempDir " + std::string(pszDir));
    return fieldScript().checkTempDirRc;
}

APIRET HostCheckPrivateDir(HPRIVDIR hdir) {
    recplat::record("HostCheckPrivateDir " + std::to_string(hdir));
    if (recplat::heldDirectories.count(hdir) == 0) {
        return ERROR_INVALID_HANDLE;
    }
    std::vector<APIRET>& answers = fieldScript().checkPrivateDirAnswers;
    if (answers.empty()) {
        return NO_ERROR;
    }
    APIRET rc = answers.front();
    answers.erase(answers.begin());
    return rc;
}

APIRET HostRemovePrivateDir(HPRIVDIR hdir) {
    recplat::record("HostRemovePrivateDir " + std::to_string(hdir));
    auto held = recplat::heldDirectories.find(hdir);
    if (held == recplat::heldDirectories.end()) {
        return ERROR_INVALID_HANDLE;
    }
    std::error_code ec;
    if (!held->second.empty()) {
        std::filesystem::remove_all(held->second, ec);
    }
    recplat::heldDirectories.erase(held);
    return ec ? ERROR_ACCESS_DENIED : NO_ERROR;
}

APIRET HostRemoveStaleDirs(PCSZ pszParent, PCSZ pszPrefix, ULONG* pcRemoved) {
    recplat::record("HostRemoveStaleDirs " + std::string(pszParent) + " " + pszPrefix);
    if (pcRemoved != nullptr) {
        *pcRemoved = 0;
    }
    return NO_ERROR;
}

APIRET HostDeleteTree(PCSZ pszDir) {
    recplat::record("HostDeleteTree " + std::string(pszDir));
    return NO_ERROR;
}

APIRET HostCatchSignals() {
    recplat::record("HostCatchSignals");
    return NO_ERROR;
}

ULONG HostCaughtSignal() {
    return fieldScript().caughtSignal;
}

APIRET HostSignalSession(PID pid, ULONG ulSignal) {
    recplat::record("HostSignalSession " + std::to_string(pid) + " " + std::to_string(ulSignal));
    return NO_ERROR;
}

APIRET HostQueryFreeSpace(PCSZ pszPath, std::uint64_t* pcbFree) {
    recplat::record("HostQueryFreeSpace " + std::string(pszPath));
    std::vector<std::uint64_t>& answers = fieldScript().freeSpaceAnswers;
    if (!answers.empty()) {
        *pcbFree = answers.front();
        answers.erase(answers.begin());
    } else {
        *pcbFree = fieldScript().freeSpace;
    }
    return fieldScript().freeSpaceRc;
}

PCSZ HostDefaultTempDir() {
    recplat::record("HostDefaultTempDir");
    return fieldScript().defaultTempDir.c_str();
}

APIRET HostRandomBytes(PVOID pBuffer, ULONG cb) {
    ULONG value = recplat::randomValue(recplat::randomDraws++);
    std::memset(pBuffer, 0, cb);
    std::memcpy(pBuffer, &value, cb < sizeof value ? cb : sizeof value);
    return NO_ERROR;
}
