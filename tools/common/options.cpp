/*
 * Derives getopt_long's inputs, the --help text and the manual's list from one table per program,
 * to which the help and version rows are added each time. Parsing hands options and operands to
 * the handler in line order, and the handler may pull further words by moving the same scan
 * position. A non-empty string from it, or a refusal by getopt_long, ends the parse through
 * usageError. The scan lives in the C library's global variables, so two parses must not overlap.
 */
#include "tools/common/options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/common/cli.h"

namespace cli {

namespace {

const Option HELP = {"help", 'h', nullptr, "print this help and exit", HELP_ID};
// The id 255 lies below FIRST_LONG_ID, so a tool's own long-option codes cannot collide with it.
const Option VERSION = {"version", 0, nullptr, "print the program's name and version and exit",
                        VERSION_ID};

std::vector<Option> allOptions(const Program& program) {
    std::vector<Option> all(program.options, program.options + program.optionCount);
    all.push_back(HELP);
    all.push_back(VERSION);
    return all;
}

const Option* byId(const std::vector<Option>& all, int id) {
    for (const Option& o : all)
        if (o.id == id)
            return &o;
    return nullptr;
}

// What getopt_long refused, in the words the usual tools use.
std::string refusal(const std::vector<Option>& all, int c, int optopt, const char* word) {
    const bool isLong = word && std::strncmp(word, "--", 2) == 0;
    const Option* o = byId(all, optopt);
    // The leading ":" in the short-option string makes getopt_long report a missing value as ':'.
    // For a long option optopt then holds the row's id, which may be 256 or more and fit no char,
    // so the long form is tried first.
    if (c == ':') {
        if (isLong && o && o->longName)
            return std::string("option '--") + o->longName + "' requires an argument";
        return std::string("option requires an argument -- '") + char(optopt) + "'";
    }
    // A long word with a known id in optopt is a flag that was given a value, as in "--quiet=x".
    // For a long name that is unknown or ambiguous, getopt_long leaves optopt at 0, which leads to
    // the search below.
    if (optopt != 0 && isLong && o && o->longName)
        return std::string("option '--") + o->longName + "' doesn't allow an argument";
    if (optopt != 0)
        return std::string("invalid option -- '") + char(optopt) + "'";
    std::string name = isLong ? std::string(word + 2) : std::string(word ? word : "");
    name = name.substr(0, name.find('='));
    std::string candidates;
    for (const Option& a : all)
        if (a.longName && std::strncmp(a.longName, name.c_str(), name.size()) == 0)
            candidates += std::string(" '--") + a.longName + "'";
    // Each candidate adds exactly one blank, so two blanks mean two matches: "--ver" finds both
    // "--verbose" and "--version" where a table has both.
    if (std::count(candidates.begin(), candidates.end(), ' ') > 1)
        return "option '--" + name + "' is ambiguous; possibilities:" + candidates;
    return "unrecognized option '--" + name + "'";
}

// "-x, --extract=DIR" for --help, and the same in scdoc's markup for the manual.
std::string optionNames(const Option& o, bool manual) {
    auto bold = [&](const std::string& s) { return manual ? "*" + s + "*" : s; };
    // A value of several words (arcbuild's "INDEX NAME DIR") follows after a blank.
    auto value = [&]() {
        if (!manual)
            return std::string(o.value);
        std::string s = "_";
        // Each word is underlined on its own: "INDEX NAME DIR" becomes "_INDEX_ _NAME_ _DIR_".
        for (const char* p = o.value; *p; ++p)
            s += *p == ' ' ? std::string("_ _") : std::string(1, *p);
        return s + "_";
    };
    const char* joiner = std::strchr(o.value ? o.value : "", ' ') ? " " : "=";
    std::string s;
    if (o.shortName) {
        s = bold(std::string("-") + o.shortName);
        if (o.value && !o.longName)
            s += " " + value();
    }
    if (o.longName) {
        // The four blanks stand in for "-x, ", so that long names line up whether or not a short
        // one precedes them.
        s += (s.empty() ? (manual ? "" : "    ") : ", ") + bold(std::string("--") + o.longName);
        if (o.value)
            s += joiner + value();
    }
    return s;
}

// scdoc takes "*", "_" and "\" for markup; the option texts mean them literally.
std::string manualText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '*' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

std::vector<std::string> lines(const char* text) {
    std::vector<std::string> out;
    std::string line;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += *p;
        }
    }
    // The last line is added even when empty, so an empty text still gives one line and its option
    // is still printed.
    out.push_back(line);
    return out;
}

void printHelp(const Program& program) {
    std::fputs(program.usage, stdout);
    if (program.description && *program.description)
        std::printf("\n%s", program.description);
    std::printf("\n%s", helpOptionList(program).c_str());
    if (program.epilogue && *program.epilogue)
        std::printf("\n%s", program.epilogue);
}

} // namespace

int parseCommandLine(const Program& program, int argc, char** argv, const OptionHandler& handle) {
    const std::vector<Option> all = allOptions(program);
    // "-": operands come back in order, as id 1; ":": a missing value is told from an unknown
    // option.
    std::string shorts = "-:";
    std::vector<option> longs;
    for (const Option& o : all) {
        if (o.shortName) {
            shorts += o.shortName;
            if (o.value)
                shorts += ':';
        }
        // getopt_long returns the letter for a short option but this id for a long one; a row with
        // both spellings needs its letter as id for the handler to see them as one.
        if (o.longName)
            longs.push_back({o.longName, o.value ? required_argument : no_argument, nullptr, o.id});
    }
    longs.push_back({nullptr, 0, nullptr, 0});
    // Silences the library's own messages; refusal words them instead.
    opterr = 0;
    optind = 0; // a fresh scan, also when a program parses twice
    for (;;) {
        const int c = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr);
        if (c == -1)
            break;
        if (c == '?' || c == ':')
            return usageError(program, refusal(all, c, optopt, argv[optind - 1]));
        // Help and version end the parse at once: options before them have already reached the
        // handler, words after them are never looked at.
        if (c == HELP_ID) {
            printHelp(program);
            return EXIT_OK;
        }
        if (c == VERSION_ID) {
            std::printf("%s %s\n", program.name, version());
            return EXIT_OK;
        }
        // Bound to optind itself, so each take() moves the scan too. For "--package INDEX NAME
        // DIR" optarg is INDEX, the handler takes NAME and DIR, and the next getopt_long call
        // starts behind DIR.
        MoreArguments more(argc, argv, optind);
        const std::string error = handle(c, optarg, more);
        if (!error.empty())
            return usageError(program, error);
    }
    // Behind "--" everything is an operand.
    for (int i = optind; i < argc; ++i) {
        MoreArguments more(argc, argv, i);
        const std::string error = handle(OPERAND, argv[i], more);
        if (!error.empty())
            return usageError(program, error);
    }
    return -1;
}

std::string helpOptionList(const Program& program) {
    const std::vector<Option> all = allOptions(program);
    std::size_t width = 0;
    // Names longer than this stand on a line of their own.
    constexpr std::size_t WIDEST = 24;
    for (const Option& o : all)
        if (optionNames(o, false).size() <= WIDEST)
            width = std::max(width, optionNames(o, false).size());
    std::string out = "Options:\n";
    for (const Option& o : all) {
        const std::string names = optionNames(o, false);
        std::string line = "  " + names;
        bool first = true;
        for (const std::string& text : lines(o.help)) {
            // Names wider than the column are put out alone, and further help lines start from two
            // blanks. Either way line holds at most 2 + width characters below, which keeps the
            // unsigned subtraction from wrapping. With width 15, "-j, --jobs=N" makes a line of 14
            // and gets 5 blanks, so its text starts after 19 characters.
            if (!first || names.size() > width) {
                out += line + "\n";
                line.assign(2, ' ');
            }
            line.append(2 + width + 2 - line.size(), ' ');
            line += text;
            first = false;
        }
        out += line + "\n";
    }
    return out;
}

std::string manualOptionList(const Program& program) {
    std::string out;
    for (const Option& o : allOptions(program)) {
        out += optionNames(o, true) + "\n";
        for (const std::string& text : lines(o.help))
            out += "\t" + manualText(text) + "\n";
        out += "\n";
    }
    return out;
}

bool parsePackageIndex(const char* text, std::int16_t& out) {
    // strtol sets errno on overflow but never clears it, so an old error would otherwise refuse a
    // good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // An empty text leaves end at text, and "12x" leaves it at the "x". The range is checked while
    // the value is still a long, before the cast could change it; on failure out keeps its old
    // value.
    if (errno != 0 || end == text || *end != '\0' || v < -32768 || v > 32767)
        return false;
    out = static_cast<std::int16_t>(v);
    return true;
}

std::string dashRefusal(const std::string& what, bool written) {
    return what + " \"-\": " + (written ? "standard output" : "standard input") +
           " is not supported; name a file";
}

std::string parseJobs(const char* text, unsigned& out) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // 0 is refused, so RunOptions' "one per processor" can be had only by leaving -j out.
    if (errno != 0 || end == text || *end != '\0' || v < 1 || v > MAX_JOBS)
        return "-j takes a number of threads from 1 to " + std::to_string(MAX_JOBS) + ": " + text;
    out = unsigned(v);
    return "";
}

bool isRunOption(int id) {
    return id == 'q' || id == 'v' || id == 'j';
}

// A repeated -j overwrites the earlier count, and a refused one leaves it standing. An id added
// here must also be added to isRunOption, since callers can ask that first.
std::string takeRunOption(int id, const char* value, RunOptions& out) {
    switch (id) {
    case 'q':
        out.quiet = true;
        return "";
    case 'v':
        out.verbose = true;
        return "";
    case 'j':
        return parseJobs(value, out.jobs);
    }
    return "unhandled option";
}

} // namespace cli
