/*
 * Times a command by forking, executing it and reaping that one child, and gives a benchmark
 * function a temporary directory to work in. A benchmark's main passes its function to
 * runInScratchDirectory, and that function may then call runChild for each measured side. Failures
 * come back as ok = false or exit code 1.
 */
#include "bench/extract/children.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

ChildRun runChild(const std::vector<std::string>& argv, const std::string& stdoutPath) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ChildRun run;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!stdoutPath.empty()) {
            const int fd = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0)
                _exit(127);
            close(fd);
        }
        execvp(args[0], args.data());
        // Reached only when execvp fails; _exit keeps the child from flushing stdio buffers copied
        // from the parent, and 127 leaves ok false.
        _exit(127);
    }
    if (pid < 0)
        return run;
    int status = 0;
    struct rusage usage = {};
    // wait4 reports the usage of this child alone, whereas RUSAGE_CHILDREN would mix in earlier
    // ones.
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.maxRssKiB = usage.ru_maxrss;
    return run;
}

int runInScratchDirectory(const char* program,
                          bool (*bench)(const std::string& self, const std::string& dir)) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + program + ".XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        return 1;
    const std::string dir = buf.data();
    // Resolved here because /proc/self/exe names whichever process reads it.
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const bool ok = bench(self, dir);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return ok ? 0 : 1;
}
