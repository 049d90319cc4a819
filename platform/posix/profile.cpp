// The user profile: an INI file, USER_INI or else $HOME/.os2stub/os2user.ini, with one section
// per application and key=value lines. Application and key names match without regard to case.
#include "platform/os2.h"
#include "platform/os2path.h"
#include "platform/posix/descriptor.h"

#include <fcntl.h>
#include <ini.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Lookup {
    const char* app = nullptr;
    const char* key = nullptr;
    bool found = false;
    std::string value;
};

// The first matching line wins; inih skips the lines it cannot parse and goes on.
int onEntry(void* user, const char* section, const char* name, const char* value) {
    Lookup* lookup = static_cast<Lookup*>(user);
    if (!lookup->found && os2path::equalNoCase(section, lookup->app) &&
        os2path::equalNoCase(name, lookup->key)) {
        lookup->found = true;
        lookup->value = value ? value : "";
    }
    return 1;
}

std::string profilePath() {
    const char* named = std::getenv("USER_INI");
    if (named && *named)
        return named;
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return std::string();
    return std::string(home) + "/.os2stub/os2user.ini";
}

// Reads the profile when it is a regular file; anything else (a device, a FIFO, a directory)
// counts as a missing profile. The open does not block and the check is made on the opened
// descriptor, so nothing swapped in can hang the read.
void parseProfile(const std::string& path, Lookup& lookup) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    FILE* file = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        os2posix::dropNonBlock(fd);
        file = fdopen(fd, "r");
    }
    if (file == nullptr) {
        close(fd);
        return;
    }
    ini_parse_file(file, onEntry, &lookup);
    std::fclose(file);
}

} // namespace

ULONG PrfQueryProfileString(HINI hini, PCSZ pszApp, PCSZ pszKey, PCSZ pszDefault, PVOID pBuffer,
                            ULONG cchBufferMax) {
    if (hini != HINI_USERPROFILE || !pBuffer || cchBufferMax == 0)
        return 0;
    Lookup lookup;
    lookup.app = pszApp;
    lookup.key = pszKey;
    const std::string path = profilePath();
    if (pszApp && pszKey && !path.empty())
        parseProfile(path, lookup);
    if (!lookup.found && !pszDefault)
        return 0;
    const char* text = lookup.found ? lookup.value.c_str() : pszDefault;
    const std::size_t length = std::strlen(text);
    const std::size_t n = length < cchBufferMax - 1 ? length : cchBufferMax - 1;
    char* out = static_cast<char*>(pBuffer);
    std::memcpy(out, text, n);
    out[n] = '\0';
    return static_cast<ULONG>(n + 1);
}
