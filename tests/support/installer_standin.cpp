// Stands in for the installer in tests. It is started through OS2_LX_LOADER, so argv[1] is the
// host path of the OS/2 program and argv[2..] are that program's arguments. It sleeps
// STANDIN_SLEEP_MS milliseconds when set, then appends one record to the file named by
// STANDIN_RECORD and exits with STANDIN_EXIT (default 0), or kills itself with STANDIN_SIGNAL
// when that is set. Writing the record last means that a record on disk proves the run is over.
//
// Record format, one "key=value" line each, in this order:
//   record                      starts a record
//   program=<argv[1]>           the OS/2 program's host path (empty when missing); a path
//                               through a descriptor (/proc/self/fd/N/...) as the file it
//                               leads to
//   given=<argv[1]>             that path as given
//   argv=<n>                    the number of program arguments
//   arg[<i>]=<text>             one line per argument, i = 0 .. n-1
//   cwd=<dir>                   the working directory
//   beginlibpath=<value>        only when BEGINLIBPATH is set, entries through a descriptor
//                               as the directory they lead to; likewise endlibpath= and
//   endlibpath=<value>          ld_library_path= for ENDLIBPATH and LD_LIBRARY_PATH
//   ld_library_path=<value>
//   beside=<name>               one line per entry of the program's directory, sorted
//   end                         ends a record
// In values, a backslash is written "\\", a line feed "\n" and a carriage return "\r".
// The parser is tests/support/standin_record.h.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string escape(const std::string& value) {
    std::string out;
    for (char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void line(std::ostringstream& out, const std::string& key, const std::string& value) {
    out << key << '=' << escape(value) << '\n';
}

// A path through one of this process's descriptors as what it leads to; any other as it is.
std::string resolved(const std::string& path) {
    if (path.rfind("/proc/self/fd/", 0) != 0) {
        return path;
    }
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    return ec ? path : real.string();
}

std::string resolvedList(const std::string& value) {
    std::string out;
    std::istringstream in(value);
    std::string entry;
    bool first = true;
    while (std::getline(in, entry, ';')) {
        out += (first ? "" : ";") + resolved(entry);
        first = false;
    }
    return out;
}

void envLine(std::ostringstream& out, const char* key, const char* var) {
    const char* value = std::getenv(var);
    if (value != nullptr) {
        line(out, key, resolvedList(value));
    }
}

std::vector<std::string> entriesBeside(const std::string& program) {
    std::vector<std::string> names;
    fs::path dir = fs::path(program).parent_path();
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.empty() ? "." : dir, ec)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string makeRecord(int argc, char** argv) {
    std::ostringstream out;
    std::string given = argc > 1 ? argv[1] : "";
    std::string program = resolved(given);
    out << "record\n";
    line(out, "program", program);
    line(out, "given", given);
    int n = argc > 2 ? argc - 2 : 0;
    out << "argv=" << n << '\n';
    for (int i = 0; i < n; ++i) {
        line(out, "arg[" + std::to_string(i) + "]", argv[i + 2]);
    }
    std::error_code ec;
    line(out, "cwd", fs::current_path(ec).string());
    envLine(out, "beginlibpath", "BEGINLIBPATH");
    envLine(out, "endlibpath", "ENDLIBPATH");
    envLine(out, "ld_library_path", "LD_LIBRARY_PATH");
    if (!program.empty()) {
        for (const std::string& name : entriesBeside(program)) {
            line(out, "beside", name);
        }
    }
    out << "end\n";
    return out.str();
}

} // namespace

int main(int argc, char** argv) {
    // Taken before the sleep: the directory may be gone by the time the run ends.
    std::string record = makeRecord(argc, argv);
    if (const char* ms = std::getenv("STANDIN_SLEEP_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms)));
    }
    if (const char* path = std::getenv("STANDIN_RECORD")) {
        std::ofstream file(path, std::ios::app | std::ios::binary);
        file << record;
        file.close();
        if (!file) {
            std::fprintf(stderr, "installer_standin: cannot write %s\n", path);
            return 125;
        }
    }
    if (const char* sig = std::getenv("STANDIN_SIGNAL")) {
        std::signal(std::atoi(sig), SIG_DFL);
        std::raise(std::atoi(sig));
    }
    const char* code = std::getenv("STANDIN_EXIT");
    return code != nullptr ? std::atoi(code) : 0;
}
