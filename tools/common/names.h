// The rule by which the extractor accepts a file's name, shared by the builder (which refuses
// what the extractor would refuse) and the inspector's extraction.
#pragma once

#include <cstddef>
#include <string>

namespace names {

// The longest path the extractor builds: the target path directly followed by the name.
constexpr std::size_t MAX_PATH_LENGTH = 255;

// Why the extractor refuses name ("\" or "/" separated) below targetPath; empty when it
// accepts it. Refused: what os2path::isSafeBelowRoot refuses (an empty name, an absolute one,
// any ":", an empty, "." or ".." component), a zero byte, and a joined path over
// MAX_PATH_LENGTH bytes.
std::string refusal(const std::string& targetPath, const std::string& name);

// True when every byte of text is printable ASCII.
bool isPlainAscii(const std::string& text);

// text with ASCII letters in upper case and "/" as "\": the form in which two names that the
// OS/2 file system takes for one compare equal.
std::string folded(const std::string& text);

} // namespace names
