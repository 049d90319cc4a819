// One table of options per program, read by the C library's getopt_long: it drives the
// parsing, the option list of --help and the option list of the manual page, so that the three
// cannot drift apart. --opt=value and --opt value, bundled short flags (-tq), attached values
// (-p1) and "--" behave as they do in the usual tools; --help, -h and --version are added to
// every table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace cli {

struct Program;

struct Option {
    const char* longName; // without the "--"; nullptr for a short option alone
    char shortName;       // 0 for a long option alone
    const char* value;    // the value's name ("DIR"); nullptr for a flag
    const char* help;     // what it does; "\n" starts a further line
    int id;               // handed to the handler: the short name, or a code from FIRST_LONG_ID
};

constexpr int FIRST_LONG_ID = 256;
constexpr int HELP_ID = 'h';    // taken by --help and -h in every table
constexpr int VERSION_ID = 255; // taken by --version
constexpr int OPERAND = 1;      // the id of an operand, in the order it stands on the line

// Takes further words of the command line as they stand, for an option that has more than
// one value (arcbuild's --package INDEX NAME DIR).
class MoreArguments {
  public:
    MoreArguments(int argc, char** argv, int& next) : argc(argc), argv(argv), next(next) {}
    // The next word, or nullptr when the line ends; it is not parsed as an option.
    const char* take() { return next < argc ? argv[next++] : nullptr; }

  private:
    int argc;
    char** argv;
    int& next;
};

// Called for every option, with its value (nullptr for a flag), and for every operand (id
// OPERAND). Gives "" to go on, or the usage error to stop with.
typedef std::function<std::string(int id, const char* value, MoreArguments& more)> OptionHandler;

// Parses the command line with program's table. Gives -1 when every word was handled, else the
// exit code to leave with: 0 after --help or --version, EXIT_USAGE after a usage error (its
// message and the short usage on standard error).
int parseCommandLine(const Program& program, int argc, char** argv, const OptionHandler& handle);

// The option list as --help prints it.
std::string helpOptionList(const Program& program);

// The option list as the manual page's OPTIONS section holds it, in scdoc's markup.
std::string manualOptionList(const Program& program);

// A package index as given on a command line: a decimal number from -32768 to 32767, nothing
// else; false when text is not one.
bool parsePackageIndex(const char* text, std::int16_t& out);

// Why "-" is not taken as the file what (as "ARCHIVE"): the tools read and write named files
// only, never standard input or output.
std::string dashRefusal(const std::string& what, bool written = false);

// The value of -j, a number of threads from 1 to MAX_JOBS: "" with it in out, else the usage
// error.
constexpr long MAX_JOBS = 256;
std::string parseJobs(const char* text, unsigned& out);

// -q, -v and -j, which the tools that walk many files share; each tool's table takes these
// rows with its own words for what they do there.
constexpr Option quietOption(const char* help) {
    return {"quiet", 'q', nullptr, help, 'q'};
}
constexpr Option verboseOption(const char* help) {
    return {"verbose", 'v', nullptr, help, 'v'};
}
constexpr Option jobsOption(const char* help) {
    return {"jobs", 'j', "N", help, 'j'};
}

// What -q, -v and -j set; a tool's options take it in.
struct RunOptions {
    bool quiet = false;   // -q: no progress line
    bool verbose = false; // -v: more detail
    unsigned jobs = 0;    // -j N: worker threads; 0: one per processor
};

// Whether id is one of the three, and its handler: "" or the usage error.
bool isRunOption(int id);
std::string takeRunOption(int id, const char* value, RunOptions& out);

} // namespace cli
