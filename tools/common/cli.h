// The conventions every installed program follows: --help prints usage and options to standard
// output, --version the program's name and the project's version, both exiting 0; a usage
// error prints a short usage to standard error and exits 2; a failure prints
// "program: file: reason" to standard error and exits 1.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tools/common/options.h"

namespace cli {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

struct Program {
    const char* name;
    const char* usage;       // the "usage:" lines, each ended by a newline
    const char* description; // what --help prints between the usage and the options
    const Option* options;   // the program's own options (--help and --version come with all)
    std::size_t optionCount;
    const char* epilogue; // what --help prints below the options
};

// The project's version, as the build sets it.
const char* version();

// Parses a command line of operands alone (the program's table has no options). Returns -1
// with operands filled in, or the exit code to leave with.
int operandsOnly(const Program& program, int argc, char** argv, std::vector<std::string>& operands);

// Prints the message and the short usage to standard error; returns EXIT_USAGE.
int usageError(const Program& program, const std::string& message);

// Prints "program: file: reason" to standard error (without "file: " when file is empty);
// returns EXIT_FAILED.
int fail(const Program& program, const std::string& file, const std::string& reason);

// Prints "program: file: text" to standard error: what the program did, not a failure.
void note(const Program& program, const std::string& file, const std::string& text);

// Prints "program: file: warning: reason" to standard error.
void warn(const Program& program, const std::string& file, const std::string& reason);

// reason followed by the host's text for the error number err, when there is one.
std::string withHostError(const std::string& reason, int err);

// The host's error number when path cannot be opened for reading, else 0: tells a missing
// file from an unreadable one after an open through the platform failed.
int hostOpenError(const std::string& path);

// Opens path for reading, as a regular file only: the descriptor, or -1 with the reason in
// the user's words ("no such file", "is a directory", "is a FIFO, not a regular file",
// "cannot be read (Permission denied)"). It never blocks on a FIFO or a device.
int openInput(const std::string& path, std::string& reason);

// Why path cannot be read as a regular file (as openInput says), or "" when it can.
std::string inputProblem(const std::string& path);

// Why path cannot be written as a regular file: "" when it can be created or replaced,
// "is a directory" or "is a FIFO, not a regular file" when something else stands there.
std::string outputProblem(const std::string& path);

// Why path cannot be used as a directory to read from ("no such directory", "is not a
// directory", "cannot be read (Permission denied)"), or "" when it can.
std::string directoryProblem(const std::string& path);

// The kind of a file that is not a regular one, for messages: "a directory", "a FIFO", ...
std::string fileKind(unsigned mode);

// Runs body, the whole of a program after its command line, so that nothing the C++ library
// throws ends the program with an abort: it is reported as "program: reason", exit 1.
int guarded(const Program& program, const std::function<int()>& body);

// A count of bytes for people: "512 bytes", "1.5 KiB", "60.0 MiB".
std::string byteCount(unsigned long long bytes);

// One updating line on standard error, shown only when that is a terminal and not quieted.
// It is redrawn at most every INTERVAL, so that a terminal is not flooded; the first text
// after a clear (or the first of all) shows at once. clear removes it before other output
// follows.
class ProgressLine {
  public:
    static constexpr std::chrono::milliseconds INTERVAL{200};

    explicit ProgressLine(bool wanted);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Whether a show now would draw: a caller asks before it builds the text.
    bool due() const;
    // Replaces the line with text, when a redraw is due.
    void show(const std::string& text);
    void clear();

  private:
    bool on;
    std::size_t shown = 0;
    std::chrono::steady_clock::time_point drawn{};
};

} // namespace cli
