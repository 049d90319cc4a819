// The runtime file calls under their C names, with the opens of candidate archives: each
// forwards to the POSIX backend.
#include "platform/posix/os2posix.h"
#include "platform/rtfile.h"
#include "platform/trusted.h"

// Passes its arguments unchanged to the os2posix function of the same name and returns that result
// as it is, as do the wrappers below; no state is kept and no argument is checked. The os2posix::
// qualifier is essential: without it the call would resolve to the wrapper itself and recurse.
int rtOpen(const char* path, int flags, int share, int perm) {
    return os2posix::rtOpen(path, flags, share, perm);
}

// The count is unsigned but the result is int, so a count above 2147483647 could not be reported
// in full; it is passed on unclamped.
int rtRead(int handle, void* buffer, std::uint32_t n) {
    return os2posix::rtRead(handle, buffer, n);
}

int rtWrite(int handle, const void* buffer, std::uint32_t n) {
    return os2posix::rtWrite(handle, buffer, n);
}

std::int64_t rtSeek(int handle, std::int64_t position) {
    return os2posix::rtSeek(handle, position);
}

std::int64_t rtTell(int handle) {
    return os2posix::rtTell(handle);
}

std::int64_t rtLength(int handle) {
    return os2posix::rtLength(handle);
}

int rtClose(int handle) {
    return os2posix::rtClose(handle);
}

int rtMkdir(const char* path) {
    return os2posix::rtMkdir(path);
}

// Both times have the same type, so swapping them would compile unnoticed.
int rtSetTimes(int handle, std::int64_t accessTime, std::int64_t modifyTime) {
    return os2posix::rtSetTimes(handle, accessTime, modifyTime);
}

int rtMkdirBelow(const char* root, const char* name) {
    return os2posix::rtMkdirBelow(root, name);
}

// Root and name stay separate strings, so the backend can still tell where the root ends.
int rtCreateBelow(const char* root, const char* name, int share, int perm) {
    return os2posix::rtCreateBelow(root, name, share, perm);
}

int rtRemoveBelow(const char* root, const char* name) {
    return os2posix::rtRemoveBelow(root, name);
}

int rtOpenDir(const char* root) {
    return os2posix::rtOpenDir(root);
}

int rtOpenDirAt(int dirHandle, const char* name, int create) {
    return os2posix::rtOpenDirAt(dirHandle, name, create);
}

int rtCreateAt(int dirHandle, const char* name, int share, int perm) {
    return os2posix::rtCreateAt(dirHandle, name, share, perm);
}

int rtRemoveAt(int dirHandle, const char* name) {
    return os2posix::rtRemoveAt(dirHandle, name);
}

int rtOpenTrusted(const char* path) {
    return os2posix::rtOpenTrusted(path);
}

// Takes a name, not a path as rtOpenTrusted does; a null is passed on.
int rtOpenOwnExecutable(const char* name) {
    return os2posix::rtOpenOwnExecutable(name);
}
