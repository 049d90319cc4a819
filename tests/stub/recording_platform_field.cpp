/*
 * Stands in for the host services at link time: each `__wrap_` function takes a call meant for the
 * service and answers it from the FieldScript, from a fixed result or, for some directory calls
 * under hostFiles, from the `__real_` backend. Most calls also leave a text line in calls(), which
 * tests compare. Creating, checking and removing a private directory share heldDirectories, so a
 * handle must come from a creation that succeeded here before the other two accept it.
 */
#include "tests/stub/recording_platform_field.h"

#include <cstring>

#include "tests/doubles/wrap.h"
#include "tests/stub/recording_platform.h"

namespace recplat {

namespace {

FieldScript theFieldScript;
int randomDraws = 0;
// Held handles -> whether the backend gave it out; the others stand for the directories of a
// test that works on no sandbox files.
std::map<HPRIVDIR, bool> heldDirectories;
// Not set back by resetField(), so a made-up handle from an earlier test does not come up again in
// a later one.
HPRIVDIR nextHandle = 0x900;

void record(const std::string& line) {
    calls().push_back(line);
}

} // namespace

FieldScript& fieldScript() {
    return theFieldScript;
}

ULONG randomValue(int n) {
    // The factor is odd, so the values stay distinct even when the 32-bit sum wraps; n = 1 gives
    // 0x5FEE0101.
    return 0x5EED0000u + static_cast<ULONG>(n) * 0x01010101u;
}

void resetField() {
    theFieldScript = FieldScript();
    randomDraws = 0;
    heldDirectories.clear();
}

} // namespace recplat

using recplat::fieldScript;

OS2_DOUBLE(HostCreatePrivateDir);
APIRET __wrap_HostCreatePrivateDir(PCSZ pszDir, HPRIVDIR* phdir) {
    recplat::record("HostCreatePrivateDir " + std::string(pszDir));
    // A scripted code leaves *phdir untouched and enters no handle, so it suits failures.
    auto scripted = fieldScript().createPrivateDirResults.find(pszDir);
    if (scripted != fieldScript().createPrivateDirResults.end()) {
        return scripted->second;
    }
    if (!recplat::script().hostFiles) {
        *phdir = recplat::nextHandle++;
        recplat::heldDirectories[*phdir] = false;
        return NO_ERROR;
    }
    APIRET rc = __real_HostCreatePrivateDir(pszDir, phdir);
    if (rc == NO_ERROR) {
        recplat::heldDirectories[*phdir] = true;
    }
    return rc;
}

OS2_DOUBLE(HostCheckTempDir);
APIRET __wrap_HostCheckTempDir(PCSZ pszDir) {
    recplat::record("HostCheckTempDir " + std::string(pszDir));
    return fieldScript().checkTempDirRc;
}

OS2_DOUBLE(HostCheckTrustedFile);
APIRET __wrap_HostCheckTrustedFile(PCSZ pszFile) {
    recplat::record("HostCheckTrustedFile " + std::string(pszFile));
    return fieldScript().checkTrustedFileRc;
}

OS2_DOUBLE(HostCheckPrivateDir);
APIRET __wrap_HostCheckPrivateDir(HPRIVDIR hdir) {
    recplat::record("HostCheckPrivateDir " + std::to_string(hdir));
    if (recplat::heldDirectories.count(hdir) == 0) {
        return ERROR_INVALID_HANDLE;
    }
    // Reached only for a held handle, so an unknown one uses up no answer.
    std::vector<APIRET>& answers = fieldScript().checkPrivateDirAnswers;
    if (answers.empty()) {
        return NO_ERROR;
    }
    APIRET rc = answers.front();
    answers.erase(answers.begin());
    return rc;
}

OS2_DOUBLE(HostRemovePrivateDir);
APIRET __wrap_HostRemovePrivateDir(HPRIVDIR hdir) {
    recplat::record("HostRemovePrivateDir " + std::to_string(hdir));
    auto held = recplat::heldDirectories.find(hdir);
    if (held == recplat::heldDirectories.end()) {
        return ERROR_INVALID_HANDLE;
    }
    // Read before the erase, which invalidates the iterator. The handle is gone even if the
    // backend then fails, and a second removal gets ERROR_INVALID_HANDLE.
    bool fromBackend = held->second;
    recplat::heldDirectories.erase(held);
    return fromBackend ? __real_HostRemovePrivateDir(hdir) : NO_ERROR;
}

OS2_DOUBLE(HostRemoveStaleDirs);
APIRET __wrap_HostRemoveStaleDirs(PCSZ pszParent, PCSZ pszPrefix, ULONG* pcRemoved) {
    recplat::record("HostRemoveStaleDirs " + std::string(pszParent) + " " + pszPrefix);
    if (recplat::script().hostFiles) {
        return __real_HostRemoveStaleDirs(pszParent, pszPrefix, pcRemoved);
    }
    if (pcRemoved != nullptr) {
        *pcRemoved = 0;
    }
    return NO_ERROR;
}

OS2_DOUBLE(HostCatchSignals);
APIRET __wrap_HostCatchSignals() {
    recplat::record("HostCatchSignals");
    return NO_ERROR;
}

OS2_DOUBLE(HostCaughtSignal);
ULONG __wrap_HostCaughtSignal() {
    // Not recorded, so the number of polls does not show in calls().
    return fieldScript().caughtSignal;
}

OS2_DOUBLE(HostSignalSession);
APIRET __wrap_HostSignalSession(PID pid, ULONG ulSignal) {
    recplat::record("HostSignalSession " + std::to_string(pid) + " " + std::to_string(ulSignal));
    return NO_ERROR;
}

OS2_DOUBLE(HostQueryFreeSpace);
APIRET __wrap_HostQueryFreeSpace(PCSZ pszPath, std::uint64_t* pcbFree) {
    recplat::record("HostQueryFreeSpace " + std::string(pszPath));
    // With {1u << 30, 100} the first call reports 1 GiB, the second 100 bytes, later ones
    // freeSpace. An answer is used up even when freeSpaceRc is an error.
    std::vector<std::uint64_t>& answers = fieldScript().freeSpaceAnswers;
    if (!answers.empty()) {
        *pcbFree = answers.front();
        answers.erase(answers.begin());
    } else {
        *pcbFree = fieldScript().freeSpace;
    }
    return fieldScript().freeSpaceRc;
}

OS2_DOUBLE(HostDefaultTempDir);
PCSZ __wrap_HostDefaultTempDir() {
    recplat::record("HostDefaultTempDir");
    // The pointer is valid only until the script's string is changed or reset.
    return fieldScript().defaultTempDir.c_str();
}

OS2_DOUBLE(HostRandomBytes);
APIRET __wrap_HostRandomBytes(PVOID pBuffer, ULONG cb) {
    ULONG value = recplat::randomValue(recplat::randomDraws++);
    std::memset(pBuffer, 0, cb);
    // A shorter buffer gets only the first cb bytes of the value; a longer one stays zero after
    // it.
    std::memcpy(pBuffer, &value, cb < sizeof value ? cb : sizeof value);
    return NO_ERROR;
}
