#include "tools/common/names.h"

#include "platform/os2path.h"

namespace names {

namespace {

bool hasParentComponent(const std::string& name) {
    for (const std::string& part : os2path::components(name.c_str()))
        if (part == "..")
            return true;
    return false;
}

} // namespace

std::string refusal(const std::string& targetPath, const std::string& name) {
    if (name.empty())
        return "empty name";
    if (name.find('\0') != std::string::npos)
        return "name holds a zero byte";
    if (os2path::isSeparator(name[0]))
        return "absolute name";
    if (name.find(':') != std::string::npos)
        return "name holds a \":\" (taken for a drive)";
    if (hasParentComponent(name))
        return "name has a \"..\" component";
    if (!os2path::isSafeBelowRoot(name.c_str()))
        return "name has an empty or \".\" component";
    if (targetPath.size() + name.size() > MAX_PATH_LENGTH)
        return "path longer than " + std::to_string(MAX_PATH_LENGTH) + " bytes" +
               (targetPath.empty() ? "" : " with the target path");
    return "";
}

bool isPlainAscii(const std::string& text) {
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E)
            return false;
    }
    return true;
}

std::string folded(const std::string& text) {
    std::string out(text);
    for (char& c : out)
        c = os2path::isSeparator(c) ? '\\' : os2path::toUpper(c);
    return out;
}

} // namespace names
