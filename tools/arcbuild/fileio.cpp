// Whole-file reads and writes. A write goes to a temporary file beside the target and is
// renamed over it, so the target is never left half written.
#include "tools/arcbuild/arcbuild.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace arcbuild {

bool readFile(const std::string& path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return false;
    out.swap(data);
    return true;
}

bool writeFile(const std::string& path, const Bytes& data) {
    const std::string temp = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        if (!f)
            return false;
        f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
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
