// Whole-file reads and writes. A write goes to a temporary file beside the target and is
// renamed over it, so the target is never left half written.
#include "tools/arcbuild/arcbuild.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "tools/common/cli.h"

namespace arcbuild {

// The bytes gather in a local buffer and are swapped into out only at the end of the file, so a
// failed read leaves out as it was. reason may be null.
bool readFile(const std::string& path, Bytes& out, std::string* reason) {
    std::string why;
    const int fd = cli::openInput(path, why);
    if (fd < 0) {
        if (reason)
            *reason = why;
        return false;
    }
    Bytes data;
    std::uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            data.insert(data.end(), buf, buf + n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // A read interrupted by a signal matches no branch and is tried again. The reason is
            // built before the close, which could change errno.
            if (reason)
                *reason = cli::withHostError("cannot be read", errno);
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    out.swap(data);
    return true;
}

bool writeFile(const std::string& path, const Bytes& data) {
    // The process id keeps two processes writing the same target apart; the same directory lets
    // the rename replace the target in one step.
    const std::string temp = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        if (!f)
            return false;
        f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        // Buffered bytes must reach the system before the state is tested, or a full disk would go
        // unseen until after the rename.
        f.flush();
        if (!f) {
            f.close();
            std::remove(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

} // namespace arcbuild
