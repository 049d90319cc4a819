// OS/2 path syntax, on text alone: the separators, the drive prefix, the components, the rule
// for names that stay below an extraction root, and comparison without regard to case. Nothing
// here looks at a file system, so the stub, the archive reader, the tools and a backend share it.
#pragma once

#include <string>
#include <vector>

namespace os2path {

// "\" and "/" both separate.
constexpr bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

// The drive (1 = A ... 26 = Z) that path starts with: an ASCII letter of either case and ":".
// 0 when it starts with none (also for a null path).
unsigned driveOf(const char* path);

// ASCII case folding; every other byte stays as it is, whatever the host's locale.
constexpr char toUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
bool equalNoCase(const char* a, const char* b);

// The components of path in order, without the separators and without empty components.
std::vector<std::string> components(const char* path);

// True for a name that stays below the root it is joined to: not empty, not absolute (no
// separator first), no ":" anywhere (so no drive either), and no empty, "." or ".." component.
bool isSafeBelowRoot(const char* name);

// True for one name of a directory's entries: not empty, no separator, not "." or "..".
bool isOneComponent(const char* name);

} // namespace os2path
