#include "tests/tools/tool_run.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tooltest {

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

ToolRun runTool(const std::string& program, const std::vector<std::string>& args,
                const std::string& cwd, const Env& env) {
    char outName[] = "/tmp/tooltest-out.XXXXXX";
    char errName[] = "/tmp/tooltest-err.XXXXXX";
    const int o = mkstemp(outName);
    const int e = mkstemp(errName);
    ToolRun r;
    if (o < 0 || e < 0)
        return r;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        if (in < 0 || chdir(cwd.c_str()) != 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 ||
            dup2(e, 2) < 0)
            _exit(127);
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> list;
        for (std::string& a : argv)
            list.push_back(a.data());
        list.push_back(nullptr);
        execv(list[0], list.data());
        _exit(127);
    }
    close(o);
    close(e);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    r.out = slurp(outName);
    r.err = slurp(errName);
    unlink(outName);
    unlink(errName);
    return r;
}

ToolRun runOnTerminal(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    int master = -1;
    ToolRun r;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        std::vector<char*> list;
        for (std::string& a : argv)
            list.push_back(a.data());
        list.push_back(nullptr);
        execv(list[0], list.data());
        _exit(127);
    }
    if (pid < 0)
        return r;
    char buf[4096];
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
