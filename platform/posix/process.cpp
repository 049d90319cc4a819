// The process's information blocks, its module name and its environment.
#include "platform/os2.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

// The executable's module handle: any value but 0 would do; it only has to be the one that
// DosQueryModuleName accepts.
constexpr HMODULE EXE_MODULE = 1;

TIB threadBlock;
PIB processBlock;
std::string commandLine; // OS/2 form: program, NUL, arguments, NUL, NUL
std::string environment; // OS/2 form: each variable NUL-terminated, then one more NUL

std::string readAll(const char* path) {
    std::string text;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return text;
}

// The host keeps the arguments NUL-separated; OS/2 keeps the program name, then the arguments
// as one space-separated string.
void buildCommandLine() {
    const std::string raw = readAll("/proc/self/cmdline");
    const std::size_t end = raw.find('\0');
    std::string args = end == std::string::npos ? std::string() : raw.substr(end + 1);
    while (!args.empty() && args.back() == '\0')
        args.pop_back();
    for (char& c : args)
        if (c == '\0')
            c = ' ';
    commandLine = raw.substr(0, end);
    commandLine += '\0';
    commandLine += args;
    commandLine += '\0';
    commandLine += '\0';
}

void buildEnvironment() {
    environment.clear();
    for (char** e = environ; e && *e; ++e) {
        environment += *e;
        environment += '\0';
    }
    environment += '\0';
}

} // namespace

APIRET DosGetInfoBlocks(TIB** pptib, PIB** pppib) {
    if (pptib) {
        threadBlock.tib_ordinal = 1;
        *pptib = &threadBlock;
    }
    if (pppib) {
        buildCommandLine();
        buildEnvironment();
        processBlock.pib_ulpid = static_cast<ULONG>(getpid());
        processBlock.pib_ulppid = static_cast<ULONG>(getppid());
        processBlock.pib_hmte = EXE_MODULE;
        processBlock.pib_pchcmd = &commandLine[0];
        processBlock.pib_pchenv = &environment[0];
        processBlock.pib_ultype = 3; // a Presentation Manager program
        *pppib = &processBlock;
    }
    return NO_ERROR;
}

APIRET DosQueryModuleName(HMODULE hmod, ULONG ulNameLength, PCHAR pNameBuf) {
    if (hmod != EXE_MODULE)
        return ERROR_INVALID_HANDLE;
    if (!pNameBuf)
        return ERROR_INVALID_PARAMETER;
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path));
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof(path))
        return ERROR_GEN_FAILURE;
    if (static_cast<ULONG>(n) >= ulNameLength)
        return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(pNameBuf, path, static_cast<std::size_t>(n));
    pNameBuf[n] = '\0';
    return NO_ERROR;
}

APIRET DosScanEnv(PCSZ pszName, PCSZ* ppszValue) {
    if (!pszName || !ppszValue)
        return ERROR_INVALID_PARAMETER;
    const char* value = std::getenv(pszName);
    if (!value)
        return ERROR_ENVVAR_NOT_FOUND;
    *ppszValue = value;
    return NO_ERROR;
}
