// The recording double's part for the host services of platform/hostops.h: each call is
// recorded like the OS/2 ones ("Name arguments..."). With hostFiles, the private-directory and
// tree calls that the script does not answer go to the backend underneath; the signals, the
// free space, the temporary directory and the random bytes always answer from the script.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/hostops.h"

namespace recplat {

struct FieldScript {
    std::map<std::string, APIRET> createPrivateDirResults; // HostCreatePrivateDir by path
    APIRET checkTempDirRc = NO_ERROR;                      // HostCheckTempDir
    APIRET checkTrustedFileRc = NO_ERROR;                  // HostCheckTrustedFile
    std::vector<APIRET> checkPrivateDirAnswers;  // HostCheckPrivateDir, in order; then NO_ERROR
    std::vector<std::uint64_t> freeSpaceAnswers; // HostQueryFreeSpace, in order; then:
    std::uint64_t freeSpace = 1ull << 40;
    APIRET freeSpaceRc = NO_ERROR;
    ULONG caughtSignal = 0; // HostCaughtSignal
    std::string defaultTempDir = "C:\\";
};

FieldScript& fieldScript();
// The value that the nth HostRandomBytes call of a test gives (n from 0): distinct for every n.
ULONG randomValue(int n);
// Back to the default script; the count of random draws starts again.
void resetField();

} // namespace recplat
