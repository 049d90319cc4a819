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

// Runs bench with this program's own path (for the measured children it starts of itself) and
// a fresh directory below TMPDIR (else /tmp) named after the program, removed afterwards.
// Gives the program's exit code: 0 when bench succeeded.
int runInScratchDirectory(const char* program,
                          bool (*bench)(const std::string& self, const std::string& dir));
