// The helpers that the driver, the search and the launch share: the path join and the profile
// lookup of the installed installer.
#include <cstring>

#include "stub/stub.h"

// A profile value this short cannot name a directory below a drive root; it is refused without
// looking at the disk.
constexpr ULONG MIN_INSTALL_PATH_LENGTH = 3;

int queryInstallPath(char* buffer, ULONG size) {
    ULONG length = PrfQueryProfileString(HINI_USERPROFILE, "Tamsel", "Path", "", buffer, size);
    if (length <= MIN_INSTALL_PATH_LENGTH) {
        return 0;
    }
    FILESTATUS3 info;
    std::memset(&info, 0, sizeof info);
    if (DosQueryPathInfo(buffer, FIL_STANDARD, &info, sizeof info) != NO_ERROR) {
        return 0;
    }
    return (info.attrFile & FILE_DIRECTORY) != 0 ? 1 : 0;
}

static bool joinNeedsSeparator(const char* directory) {
    std::size_t length = std::strlen(directory);
    return length == 0 || directory[length - 1] != '\\';
}

char* joinPath(char* destination, std::size_t size, const char* directory, const char* name) {
    std::size_t dirLength = std::strlen(directory);
    bool needSeparator = joinNeedsSeparator(directory);
    std::size_t total = dirLength + (needSeparator ? 1 : 0) + std::strlen(name);
    if (size == 0 || total >= size) {
        if (size != 0) {
            destination[0] = '\0';
        }
        return nullptr;
    }
    std::memmove(destination, directory, dirLength);
    destination[dirLength] = '\0';
    if (needSeparator) {
        std::strcat(destination, "\\");
    }
    std::strcat(destination, name);
    return destination;
}

char* joinPathOrReport(char* destination, std::size_t size, const char* directory,
                       const char* name) {
    if (joinPath(destination, size, directory, name) != nullptr) {
        return destination;
    }
    const char* separator = joinNeedsSeparator(directory) ? "\\" : "";
    setErrorMessage("This path is too long to be used: ", directory, separator, name);
    return nullptr;
}
