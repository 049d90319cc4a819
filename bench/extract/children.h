// Runs a measured side of the benchmark as a child process: wall time and the peak resident
// size that the operating system accounts to that child.
#pragma once

#include <string>
#include <vector>

struct ChildRun {
    bool ok = false;    // exited with status 0
    double seconds = 0; // wall time from fork to the end of wait
    long maxRssKiB = 0; // ru_maxrss of the child
};

// Runs argv (argv[0] looked up in PATH) with its standard output going to stdoutPath when
// that is not empty.
ChildRun runChild(const std::vector<std::string>& argv, const std::string& stdoutPath);
