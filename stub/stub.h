// The stub's driver: process start-up, the choice of an installer, the search for an archive
// that holds one, its launch and the wait for its end, and the helpers these share.
// Operations that return int give 1 for success and 0 for failure, with the text to show left
// in errorMessage; operations that return APIRET give 0 or an OS/2 error code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/installer.h"
#include "platform/hostops.h"
#include "platform/os2.h"

constexpr std::size_t STUB_PATH_SIZE = 260;     // a path
constexpr std::size_t STUB_COMMAND_SIZE = 520;  // the installer's program path and arguments
constexpr std::size_t STUB_MESSAGE_SIZE = 1000; // the pending error message

// The termination queue of the installer session; one name for every stub on the system.
constexpr char INSTALLER_QUEUE_NAME[] = "\\queues\\tamsel_stub.que";
constexpr char ERROR_BOX_TITLE[] = "Tamsel: Error";

#ifndef OS2STUB_WEB_ADDRESS
#error "OS2STUB_WEB_ADDRESS must name the project's web address"
#endif
// Shown when no installed installer is sufficient and no archive holds one.
constexpr char NO_INSTALLER_MESSAGE[] =
    "No sufficient Tamsel was found on your system or in the archive to be able to install. "
    "Please install a recent Tamsel separately. Tamsel is available from " OS2STUB_WEB_ADDRESS ".";

// Full path of the stub's own executable: the first candidate archive and the archive that
// the installer is told to install.
extern char stubPath[STUB_PATH_SIZE];
// The one pending error message, shown by the process entry when the driver fails.
extern char errorMessage[STUB_MESSAGE_SIZE];
// The temporary directory as the user named it (the variable's value, which may be relative),
// for messages: the path the stub works with may have the start directory in front of it.
// Empty until resolveTempDirectory has run.
extern char tempDirectoryAsNamed[STUB_PATH_SIZE];
// tempDirectoryAsNamed once it is set, else tempDirectory.
const char* shownTempDirectory(const char* tempDirectory);
// The result code of the installer's session once it has ended (0: success).
extern ULONG installerResult;

// ---- Start-up and driver -------------------------------------------------------------------
// The whole process: Presentation Manager set-up, own path, temporary directory, driver, error
// box and teardown. Returns the exit status: the installer's result code when it ran, 128 + n
// when signal n stopped the run, else 1.
int stubMain();
// The exit status of a run whose installer ended with that result code.
int exitStatusOf(ULONG resultCode);
// The temporary directory from TMP, TEMP or TMPDIR (the first that is set and not empty), else
// the platform's fallback.
const char* queryTempVariable();
// Copies the temporary directory into buffer (STUB_PATH_SIZE bytes), made absolute when it is
// relative. 0 with errorMessage set when it does not fit.
int resolveTempDirectory(const char* value, char* buffer);
int runStub(const char* tempDirectory);

// ---- Please-wait window --------------------------------------------------------------------
struct PleaseWaitWindow {
    HWND frame;
    HWND client;
    HPOINTER savedPointer;
};
// The window's texts: while the installer is unpacked, and while the package is checked before
// an installed Tamsel is started on it.
constexpr char PLEASE_WAIT_UNPACKING[] = "Please wait while Tamsel unpacks itself...";
constexpr char PLEASE_WAIT_CHECKING[] = "Please wait while Tamsel checks the package...";
void showPleaseWait(PleaseWaitWindow& window, const char* text = PLEASE_WAIT_UNPACKING);
void hidePleaseWait(const PleaseWaitWindow& window);

// ---- Paths and profile ---------------------------------------------------------------------
// 1 when the user profile names an existing directory for the installed installer; the path
// is then in buffer.
int queryInstallPath(char* buffer, ULONG size);
// destination := directory, a backslash unless it ends in one, name. Returns destination, or
// null (destination emptied) when the result would not fit in size bytes.
char* joinPath(char* destination, std::size_t size, const char* directory, const char* name);
// joinPath that leaves a message naming the refused path in errorMessage when it fails.
char* joinPathOrReport(char* destination, std::size_t size, const char* directory,
                       const char* name);

// ---- Private unpack directory --------------------------------------------------------------
// The temporary directory may be shared; each candidate's installer is unpacked, probed and
// started inside a directory that the stub makes there for itself, which nobody else can write
// into, and which is removed as a whole, with everything in it, when the candidate fails or the
// installer has ended. A directory whose stub was killed is removed by the next run.
constexpr int WORK_DIRECTORY_ATTEMPTS = 64;
constexpr std::size_t WORK_DIRECTORY_NAME_SIZE = 12; // "TSL", eight hex digits, terminator
constexpr char WORK_DIRECTORY_PREFIX[] = "TSL";
// name := "TSL" and the value as eight upper-case hex digits.
void workDirectoryName(ULONG value, char* name);
// buffer (STUB_PATH_SIZE bytes) := a directory just made inside tempDirectory under a random
// name. Names that exist already are passed over. 0 with errorMessage set when no directory
// could be made, or when tempDirectory is one that others could swap it in (HostCheckTempDir).
int createWorkDirectory(const char* tempDirectory, char* buffer);
// 1 when workDirectory, the directory made last, still names that directory and is still the
// user's alone; 0 with errorMessage set when it has been swapped or changed. Made before
// anything is unpacked into it, probed in it or started from it.
int checkWorkDirectory(const char* workDirectory);
// Removes the directory made last, with everything in it, after making tempDirectory current
// (the current directory cannot be removed). Failures are not reported.
void removeWorkDirectory(const char* tempDirectory, const char* workDirectory);
// Removes what killed stubs of this user left in tempDirectory, when it passes the rule of
// createWorkDirectory.
void removeStaleWorkDirectories(const char* tempDirectory);

// ---- Installer search ----------------------------------------------------------------------
// 1 when an installer of a sufficient version has been unpacked into a private directory of
// tempDirectory, whose path is then in workDirectory (STUB_PATH_SIZE bytes) and which is the
// current directory. 0 with errorMessage set: the most useful failure of the candidates (the
// stub's own archive first), or the no-installer message when none held a usable installer.
int findAndUnpackInstaller(const char* tempDirectory, char* workDirectory);

// 1 when the stub's own file may be handed to an installer: nothing follows its executable
// image, or what follows is a whole package (or one without a digest to tell, or one that only
// this stub cannot read); 0 with errorMessage set when the package is damaged or cut (nothing
// may be started, since every installer is given this file to install) or memory ran short
// to check it.
int verifyOwnArchive();

// How one candidate failed.
enum class CandidateFailure {
    None,            // it yielded an installer
    NotHeld,         // no usable installer in it: no package 30000, too old, unreadable, refused
    Damaged,         // package 30000 (or the archive) is damaged or incomplete
    Unheld,          // a file of the user's that could not be held against writers to be read
    TooLarge,        // the stub's own archive is beyond a limit of the reader
    NoSpace,         // the temporary directory has no room for package 30000
    Stopped,         // a signal stopped the unpacking
    Changed,         // its private directory was swapped or changed: nothing more may be tried
    OwnDamaged,      // the stub's own package is not whole: nothing may be started at all
    NoMemory,        // memory ran short: nothing more may be tried
    NoWorkDirectory, // the temporary directory takes no private directory
};
// 1 when the installer of the archive was unpacked into a private directory made for it in
// tempDirectory, whose path is then in workDirectory (STUB_PATH_SIZE bytes), and is recent
// enough; 0 otherwise, with workDirectory empty, nothing left in tempDirectory, the reason in
// *failure (when given) and errorMessage set to say it. The archive is the stub's own file when
// archivePath is stubPath.
int unpackInstallerFrom(const char* archivePath, const char* tempDirectory, char* workDirectory,
                        CandidateFailure* failure = nullptr);
APIRET changeDirectory(const char* directory);
// buffer (STUB_PATH_SIZE bytes) := current drive and directory, e.g. C:\ or C:\DIR\SUB.
APIRET queryCurrentDirectory(char* buffer);
// buffer (STUB_PATH_SIZE bytes) := drive letter, ":\" and the current directory of queryDrive
// (0 = the current drive).
APIRET queryDriveDirectory(ULONG drive, ULONG queryDrive, char* buffer);

// ---- Launch --------------------------------------------------------------------------------
// 1 when the installer was started and its session has ended, with its result code in
// installerResult.
int launchInstaller(const char* directory, std::int32_t major, std::int32_t minor,
                    std::int32_t revision, bool unpacked);
// With wait, returns once the session has ended, with its result code in *resultCode (when
// given); a signal caught meanwhile is passed on to the session, and the wait goes on.
APIRET startInstallerSession(PCSZ program, PCSZ arguments, bool foreground, USHORT control,
                             bool wait, ULONG* sessionId, PID* processId,
                             ULONG* resultCode = nullptr);

// ---- Bounded texts -------------------------------------------------------------------------
// Copy and append that never write past size bytes; false (and nothing written) when the
// result would not fit.
bool textCopy(char* destination, std::size_t size, const char* source);
bool textAppend(char* destination, std::size_t size, const char* source);
// errorMessage := the concatenation of the parts, cut at the buffer's end.
void setErrorMessage(const char* a, const char* b = nullptr, const char* c = nullptr,
                     const char* d = nullptr);
