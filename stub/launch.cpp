// Starting the installer as a child session on the stub's own executable, and waiting on the
// termination queue until that session has ended; its element carries the installer's result
// code.
#include <cstring>

#include "stub/stub.h"

namespace {

constexpr USHORT INITIAL_X = 30;
constexpr USHORT INITIAL_Y = 40;
constexpr USHORT INITIAL_WIDTH = 200;
constexpr USHORT INITIAL_HEIGHT = 140;
constexpr ULONG RESULT_UNKNOWN = 0xFFFFFFFFu;

bool appendRepeated(char* text, std::size_t size, char c, std::size_t count) {
    const char one[2] = {c, '\0'};
    bool fits = true;
    for (std::size_t i = 0; fits && i < count; ++i) {
        fits = textAppend(text, size, one);
    }
    return fits;
}

// Appends path as one argument that the installer's C runtime splits back into exactly path.
// A path without a blank, tab or double quote goes bare, as the installer has always seen it;
// otherwise it goes between double quotes, with every double quote escaped, and every run of
// backslashes doubled where a double quote (its own or the closing one) follows it.
bool appendArgument(char* arguments, std::size_t size, const char* path) {
    if (path[0] != '\0' && std::strpbrk(path, " \t\"") == nullptr) {
        return textAppend(arguments, size, path);
    }
    bool fits = textAppend(arguments, size, "\"");
    std::size_t backslashes = 0;
    for (const char* p = path; fits && *p != '\0'; ++p) {
        if (*p == '\\') {
            ++backslashes;
            continue;
        }
        const std::size_t escaped = *p == '"' ? 2 * backslashes + 1 : backslashes;
        const char one[2] = {*p, '\0'};
        fits = appendRepeated(arguments, size, '\\', escaped) && textAppend(arguments, size, one);
        backslashes = 0;
    }
    return fits && appendRepeated(arguments, size, '\\', 2 * backslashes) &&
           textAppend(arguments, size, "\"");
}

// The installer's command line: its options, then the archive to install, which is always the
// stub's own executable. 0 with errorMessage set when it cannot be built.
int buildArguments(char* arguments, std::size_t size, const char* program, std::int32_t major,
                   std::int32_t minor, std::int32_t revision, bool unpacked) {
    arguments[0] = '\0';
    bool fits = true;
    if (isSufficientVersion(major, minor, revision)) {
        fits = textAppend(arguments, size, "-I ");
        if (unpacked) {
            fits = fits && textAppend(arguments, size, "-S ");
        }
        char installed[STUB_PATH_SIZE];
        std::memset(installed, 0, sizeof installed);
        if (queryInstallPath(installed, sizeof installed) == 1) {
            // The directory goes unquoted after "-d", so a double quote or a tab in it would
            // change the arguments that the installer sees.
            if (std::strpbrk(installed, "\t\"") != nullptr) {
                setErrorMessage("Can't start Tamsel:\n", program,
                                "\nThe Tamsel directory named by the user profile holds a double "
                                "quote or a tab: ",
                                installed);
                return 0;
            }
            fits = fits && textAppend(arguments, size, "-d") &&
                   textAppend(arguments, size, installed) && textAppend(arguments, size, " ");
        }
    }
    if (!(fits && appendArgument(arguments, size, stubPath))) {
        setErrorMessage("Can't start Tamsel:\n", program, "\nIts command line would be too long.");
        return 0;
    }
    return 1;
}

// Blocks until the system writes the session's termination element. A signal that ends the
// stub's run is passed on to the session first: the stub goes only once the session is over.
// A wait that fails leaves the result unknown, which is no success.
void waitForEnd(HQUEUE queue, PID owner, PID session, ULONG* resultCode) {
    if (resultCode != nullptr) {
        *resultCode = RESULT_UNKNOWN;
    }
    for (;;) {
        REQUESTDATA request;
        request.pid = owner;
        request.ulData = 0;
        ULONG elementLength = 0;
        PVOID element = nullptr;
        BYTE priority = 0;
        APIRET rc =
            DosReadQueue(queue, &request, &elementLength, &element, 0, DCWW_WAIT, &priority, 0);
        if (rc == ERROR_INTERRUPT) {
            HostSignalSession(session, HostCaughtSignal());
            continue;
        }
        if (resultCode != nullptr && rc == NO_ERROR && element != nullptr &&
            elementLength >= sizeof(ULONG)) {
            std::memcpy(resultCode, element, sizeof(ULONG));
        }
        return;
    }
}

// The program path as the user reads it: with the separator that it starts with throughout, so
// that a temporary directory given in the host's spelling does not end in backslashes.
void shownPath(const char* path, char* out, std::size_t size) {
    textCopy(out, size, path);
    const char* first = std::strpbrk(out, "\\/");
    if (first == nullptr) {
        return;
    }
    const char separator = *first;
    for (char* p = out; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/') {
            *p = separator;
        }
    }
}

} // namespace

int launchInstaller(const char* directory, std::int32_t major, std::int32_t minor,
                    std::int32_t revision, bool unpacked) {
    char program[STUB_COMMAND_SIZE];
    if (joinPathOrReport(program, sizeof program, directory, INSTALLER_PROGRAM) == nullptr) {
        return 0;
    }
    // The installer's library lies beside it.
    DosSetExtLIBPATH(directory, BEGIN_LIBPATH);

    char arguments[STUB_COMMAND_SIZE];
    if (buildArguments(arguments, sizeof arguments, program, major, minor, revision, unpacked) !=
        1) {
        return 0;
    }
    ULONG sessionId = 0;
    PID processId = 0;
    installerResult = 0;
    APIRET rc = startInstallerSession(program, arguments, false, SSF_CONTROL_VISIBLE, true,
                                      &sessionId, &processId, &installerResult);
    if (rc != NO_ERROR) {
        char shown[STUB_COMMAND_SIZE];
        shownPath(program, shown, sizeof shown);
        char cause[STUB_PATH_SIZE];
        HostDescribeStartFailure(rc, cause, sizeof cause);
        setErrorMessage("Can't start Tamsel:\n", shown, "\n", cause);
        return 0;
    }
    return 1;
}

APIRET startInstallerSession(PCSZ program, PCSZ arguments, bool foreground, USHORT control,
                             bool wait, ULONG* sessionId, PID* processId, ULONG* resultCode) {
    HQUEUE queue = 0;
    PID owner = 0;
    if (wait) {
        APIRET rc = DosCreateQueue(&queue, QUE_FIFO | QUE_CONVERT_ADDRESS, INSTALLER_QUEUE_NAME);
        if (rc != NO_ERROR) {
            return rc;
        }
        rc = DosOpenQueue(&owner, &queue, INSTALLER_QUEUE_NAME);
        if (rc != NO_ERROR) {
            DosCloseQueue(queue);
            return rc;
        }
    }

    // The record's text fields are not const in its declaration; the session start only reads
    // them.
    char queueName[sizeof INSTALLER_QUEUE_NAME];
    std::memcpy(queueName, INSTALLER_QUEUE_NAME, sizeof queueName);
    char objectBuffer[STUB_PATH_SIZE];
    std::memset(objectBuffer, 0, sizeof objectBuffer);
    STARTDATA start;
    std::memset(&start, 0, sizeof start);
    start.Length = STARTDATA_LENGTH;
    start.Related = SSF_RELATED_CHILD;
    start.FgBg = foreground ? SSF_FGBG_FORE : SSF_FGBG_BACK;
    start.TraceOpt = SSF_TRACEOPT_NONE;
    start.PgmTitle = const_cast<PSZ>(program);
    start.PgmName = const_cast<PSZ>(program);
    start.PgmInputs = reinterpret_cast<PBYTE>(const_cast<PSZ>(arguments));
    start.TermQ = wait ? reinterpret_cast<PBYTE>(queueName) : nullptr;
    start.Environment = nullptr;
    start.InheritOpt = SSF_INHERTOPT_PARENT;
    start.SessionType = SSF_TYPE_DEFAULT;
    start.IconFile = nullptr;
    start.PgmHandle = 0;
    start.PgmControl = control;
    start.InitXPos = INITIAL_X;
    start.InitYPos = INITIAL_Y;
    start.InitXSize = INITIAL_WIDTH;
    start.InitYSize = INITIAL_HEIGHT;
    start.Reserved = 0;
    start.ObjectBuffer = objectBuffer;
    start.ObjectBuffLen = sizeof objectBuffer;

    APIRET rc = DosStartSession(&start, sessionId, processId);
    if (rc == NO_ERROR && wait) {
        waitForEnd(queue, owner, *processId, resultCode);
    }
    if (wait) {
        DosCloseQueue(queue);
    }
    return rc;
}
