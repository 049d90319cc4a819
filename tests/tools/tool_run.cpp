/*
 * Runs a program to its end and returns its exit code and output, with the program's path placed
 * first in argv. One way goes through the shared child runner and keeps the two output streams
 * apart. The other forks onto a pseudo-terminal, where both streams arrive merged in out and err
 * stays empty.
 */
#include "tests/tools/tool_run.h"

#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/child.h"

namespace tooltest {

ToolRun runTool(const std::string& program, const std::vector<std::string>& args,
                const std::string& cwd, const Env& env) {
    testsupport::ChildSpec launch;
    launch.argv = {program};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    for (const auto& [name, value] : env)
        launch.env.push_back(name + "=" + value);
    launch.cwd = cwd;
    const testsupport::ChildRun run = testsupport::runChild(launch);
    return {run.end.exitStatus(), run.out, run.err};
}

ToolRun runOnTerminal(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    int master = -1;
    ToolRun r;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // it ends with its test
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        std::vector<char*> list;
        for (std::string& a : argv)
            list.push_back(a.data());
        list.push_back(nullptr);
        execv(list[0], list.data());
        // Reached only when execv failed; _exit leaves without running the exit handlers inherited
        // from the test process.
        _exit(127);
    }
    if (pid < 0)
        return r;
    char buf[4096];
    // Everything is read before waitpid: a child that fills the terminal's buffer blocks until it
    // is read, so waiting first could last forever.
    for (;;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0)
            r.out.append(buf, std::size_t(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // EIO once the child has closed its side
    }
    close(master);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    return r;
}

} // namespace tooltest
