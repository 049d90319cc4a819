// Runs one of the installed programs as a child process, as a user would, and collects what it
// printed on each stream and how it ended.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tooltest {

struct ToolRun {
    int status = -1; // the exit code; -1 when the program did not exit normally
    std::string out, err;
};

typedef std::vector<std::pair<std::string, std::string>> Env; // set on top of ours

// Runs program with args in directory cwd, its standard input from /dev/null.
ToolRun runTool(const std::string& program, const std::vector<std::string>& args,
                const std::string& cwd, const Env& env = {});

// Runs program with args in cwd with a terminal as its standard output and error; gives
// everything it wrote there.
ToolRun runOnTerminal(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd);

} // namespace tooltest
