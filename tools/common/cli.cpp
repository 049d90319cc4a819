/*
 * Gives the command-line programs one manner of reporting, of judging paths and of showing
 * progress. Failures, notes and warnings all pass through message, which makes the line printable
 * before it reaches standard error; fail also returns the exit code, so a caller can report and
 * leave in one statement. The path checks return their reason as text without the program or file
 * name, ready to be handed to fail or warn. ProgressLine keeps the length of the text that stands
 * on the terminal, which both redrawing and erasing depend on.
 */
#include "tools/common/cli.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "platform/printable.h"

namespace cli {

const char* version() {
    return OS2STUB_VERSION;
}

int operandsOnly(const Program& program, int argc, char** argv,
                 std::vector<std::string>& operands) {
    return parseCommandLine(program, argc, argv, [&](int, const char* value, MoreArguments&) {
        operands.push_back(value);
        return std::string();
    });
}

int usageError(const Program& program, const std::string& message) {
    // program.usage ends its own lines, so no newline stands between it and "Try".
    std::fprintf(stderr, "%s: %s\n%sTry '%s --help' for more information.\n", program.name,
                 message.c_str(), program.usage, program.name);
    return EXIT_USAGE;
}

namespace {

// One line on standard error; names in it (from an archive, a directory) reach the terminal
// visible, never as control sequences.
void message(const Program& program, const std::string& file, const std::string& text) {
    const std::string line =
        std::string(program.name) + ": " + (file.empty() ? "" : file + ": ") + text;
    // The newline is added outside printableText, so it stays a real line break whatever the names
    // hold.
    std::fprintf(stderr, "%s\n", printableText(line).c_str());
}

} // namespace

int fail(const Program& program, const std::string& file, const std::string& reason) {
    message(program, file, reason);
    return EXIT_FAILED;
}

void note(const Program& program, const std::string& file, const std::string& text) {
    message(program, file, text);
}

void warn(const Program& program, const std::string& file, const std::string& reason) {
    message(program, file, "warning: " + reason);
}

std::string withHostError(const std::string& reason, int err) {
    if (err == 0)
        return reason;
    return reason + " (" + std::strerror(err) + ")";
}

int hostOpenError(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return errno;
    std::fclose(f);
    return 0;
}

std::string fileKind(unsigned mode) {
    switch (mode & S_IFMT) {
    case S_IFREG:
        return "a regular file";
    case S_IFDIR:
        return "a directory";
    case S_IFIFO:
        return "a FIFO";
    case S_IFSOCK:
        return "a socket";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    case S_IFLNK:
        return "a symbolic link";
    }
    return "not a regular file";
}

namespace {

std::string openReason(int err, const char* missing, const char* verb) {
    if (err == ENOENT)
        return missing;
    // For "a.txt/b" with a.txt a regular file the text is "no such file (a part of the path is not
    // a directory)".
    if (err == ENOTDIR)
        return std::string(missing) + " (a part of the path is not a directory)";
    return withHostError(std::string("cannot be ") + verb, err);
}

} // namespace

int openInput(const std::string& path, std::string& reason) {
    // Non-blocking, so that a FIFO without a writer is told apart instead of waited for.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (fd < 0) {
        // Saved first, because the stat below can overwrite errno.
        const int err = errno;
        // A socket cannot be opened at all; say what it is.
        if (err != ENOENT && err != EACCES && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            reason = "is " + fileKind(st.st_mode) + ", not a regular file";
        else
            reason = openReason(err, "no such file", "read");
        return -1;
    }
    // Asks the descriptor, not the path, so the answer holds for the file that was opened even if
    // the path is replaced meanwhile. The reason is built before close, which may change errno.
    if (fstat(fd, &st) != 0) {
        reason = withHostError("cannot be read", errno);
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = S_ISDIR(st.st_mode) ? "is a directory"
                                     : "is " + fileKind(st.st_mode) + ", not a regular file";
        close(fd);
        return -1;
    }
    // Non-blocking mode served only the open; callers get a descriptor with ordinary blocking
    // reads.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string inputProblem(const std::string& path) {
    std::string reason;
    // A real open, so missing permissions are found as well as the wrong kind of file; reason
    // stays empty on success.
    const int fd = openInput(path, reason);
    if (fd >= 0)
        close(fd);
    return reason;
}

std::string outputProblem(const std::string& path) {
    struct stat st;
    // Judges only what already stands at the path: an absent file gives "", and a symbolic link
    // counts as what it points to, since stat follows it.
    if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return "";
    if (S_ISDIR(st.st_mode))
        return "is a directory";
    return "is " + fileKind(st.st_mode) + ", not a regular file";
}

std::string directoryProblem(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return openReason(errno, "no such directory", "read");
    if (!S_ISDIR(st.st_mode))
        return "is not a directory (it is " + fileKind(st.st_mode) + ")";
    // stat succeeds without read permission on the directory itself, so only opening it tells
    // whether it can be listed.
    DIR* d = opendir(path.c_str());
    if (!d)
        return withHostError("cannot be read", errno);
    closedir(d);
    return "";
}

int guarded(const Program& program, const std::function<int()>& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fail(program, "", "out of memory");
    } catch (const std::exception& e) {
        return fail(program, "", e.what());
    }
}

std::string byteCount(unsigned long long bytes) {
    static const char* const units[] = {"KiB", "MiB", "GiB"};
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    double v = double(bytes) / 1024;
    int unit = 0;
    // Stops at GiB, the last unit: 1536 bytes give "1.5 KiB", and 5 TiB give "5120.0 GiB".
    while (v >= 1024 && unit < 2) {
        v /= 1024;
        ++unit;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %s", v, units[unit]);
    return buf;
}

ProgressLine::ProgressLine(bool wanted) : on(wanted && isatty(STDERR_FILENO) == 1) {}

ProgressLine::~ProgressLine() {
    clear();
}

bool ProgressLine::due() const {
    return on && (shown == 0 || std::chrono::steady_clock::now() - drawn >= INTERVAL);
}

void ProgressLine::show(const std::string& text) {
    if (!on)
        return;
    const auto now = std::chrono::steady_clock::now();
    // A text that comes too early is dropped, not kept for later, so a caller in a loop simply
    // shows its latest state again.
    if (shown != 0 && now - drawn < INTERVAL)
        return;
    drawn = now;
    // Blanks over whatever the longer previous text left on the line.
    const std::size_t pad = shown > text.size() ? shown - text.size() : 0;
    std::fprintf(stderr, "\r%s%*s", text.c_str(), static_cast<int>(pad), "");
    std::fflush(stderr);
    shown = text.size();
}

void ProgressLine::clear() {
    if (!on || shown == 0)
        return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown), "");
    std::fflush(stderr);
    // Zero marks the line as empty, so the next show draws without waiting for INTERVAL and a
    // second clear prints nothing.
    shown = 0;
}

} // namespace cli
