#include "tools/common/names.h"

namespace names {

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool hasParentComponent(const std::string& name) {
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !isSeparator(name[end]))
            ++end;
        if (end - start == 2 && name[start] == '.' && name[start + 1] == '.')
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

std::string refusal(const std::string& targetPath, const std::string& name) {
    if (name.empty())
        return "empty name";
    if (name.find('\0') != std::string::npos)
        return "name holds a zero byte";
    if (isSeparator(name[0]))
        return "absolute name";
    if (name.find(':') != std::string::npos)
        return "name holds a \":\" (taken for a drive)";
    if (hasParentComponent(name))
        return "name has a \"..\" component";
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
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (c == '/')
            c = '\\';
    }
    return out;
}

} // namespace names
