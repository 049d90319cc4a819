// What the stub expects of the installer that an archive carries: the package that holds it,
// its files, the oldest version it starts, and the rule for the archive's target path. The stub
// and the builder's checks (which refuse or warn about what the stub would not use) both take
// these from here.
#pragma once

#include <cstdint>

// The package of an archive that holds the installer's own files.
constexpr std::int16_t TSARC_INSTALLER_PACKAGE = 30000;

// The installer program, probed for its version once it is unpacked. File names match without
// regard to case, so this name finds the "tamsel.exe" of the package.
constexpr char INSTALLER_PROGRAM[] = "TAMSEL.EXE";

// The installer's files, in the order in which they are deleted: the first
// INSTALLER_REQUIRED_COUNT are the program and the companions it needs, the last
// (tamsel.ini, its settings) is optional.
constexpr int INSTALLER_FILE_COUNT = 5;
constexpr int INSTALLER_REQUIRED_COUNT = 4;
inline constexpr const char* const installerFiles[INSTALLER_FILE_COUNT] = {
    "tamsel.exe", "tsartl.dll", "tamsel.hlp", "tamsel.tmf", "tamsel.ini",
};

// The oldest installer the stub starts.
constexpr std::int32_t INSTALLER_MIN_MAJOR = 0;
constexpr std::int32_t INSTALLER_MIN_MINOR = 9;
constexpr std::int32_t INSTALLER_MIN_REVISION = 14;
constexpr char INSTALLER_MIN_VERSION_TEXT[] = "0.9.14";

// True for an installer of version 0.9.14 or later: compared component by component as signed
// numbers, major first.
inline bool isSufficientVersion(std::int32_t major, std::int32_t minor, std::int32_t revision) {
    if (major != INSTALLER_MIN_MAJOR) {
        return major > INSTALLER_MIN_MAJOR;
    }
    if (minor != INSTALLER_MIN_MINOR) {
        return minor > INSTALLER_MIN_MINOR;
    }
    return revision >= INSTALLER_MIN_REVISION;
}

// The stub unpacks the installer into a directory of its own. An archive whose header names a
// target path would have the installer's files written wherever that path says, so the stub
// takes no installer from such an archive.
inline bool tsTargetPathAllowsInstaller(const char* targetPath) {
    return targetPath[0] == '\0';
}
