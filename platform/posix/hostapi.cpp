// The host services of platform/hostops.h under their C names: each forwards to the POSIX
// backend.
#include "platform/hostops.h"
#include "platform/posix/hostinfo.h"
#include "platform/posix/privatedir.h"
#include "platform/posix/signals.h"
#include "platform/posix/tempdir.h"

// Passes each call straight to its os2posix counterpart, with arguments and result unchanged.
// Nothing is checked, converted or stored here, so null pointers and bad handles reach the backend
// as given, and its error codes reach the caller as they are.
APIRET HostCheckTempDir(PCSZ pszDir) {
    return os2posix::checkTempDir(pszDir);
}

APIRET HostCreatePrivateDir(PCSZ pszDir, HPRIVDIR* phdir) {
    return os2posix::createPrivateDir(pszDir, phdir);
}

APIRET HostCheckPrivateDir(HPRIVDIR hdir) {
    return os2posix::checkPrivateDir(hdir);
}

APIRET HostRemovePrivateDir(HPRIVDIR hdir) {
    return os2posix::removePrivateDir(hdir);
}

APIRET HostRemoveStaleDirs(PCSZ pszParent, PCSZ pszPrefix, ULONG* pcRemoved) {
    return os2posix::removeStaleDirs(pszParent, pszPrefix, pcRemoved);
}

APIRET HostDeleteTree(PCSZ pszDir) {
    return os2posix::deleteTree(pszDir);
}

APIRET HostCatchSignals() {
    return os2posix::catchSignals();
}

// The result is a plain value, not an APIRET, so it must not be tested against NO_ERROR.
ULONG HostCaughtSignal() {
    return os2posix::caughtSignal();
}

APIRET HostSignalSession(PID pid, ULONG ulSignal) {
    return os2posix::signalSession(pid, ulSignal);
}

APIRET HostQueryFreeSpace(PCSZ pszPath, std::uint64_t* pcbFree) {
    return os2posix::queryFreeSpace(pszPath, pcbFree);
}

// Hands on the backend's own pointer, not a copy.
PCSZ HostDefaultTempDir() {
    return os2posix::defaultTempDir();
}

APIRET HostRandomBytes(PVOID pBuffer, ULONG cb) {
    return os2posix::randomBytes(pBuffer, cb);
}
