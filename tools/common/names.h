// Names as the tools show and compare them. The extractor's name rule itself is the reader's
// (archive/namerule.h); refusal puts its reason in words.
#pragma once

#include <string>

namespace names {

// Why the extractor refuses name ("\" or "/" separated) behind targetPath; empty when it
// accepts it.
std::string refusal(const std::string& targetPath, const std::string& name);

// True when every byte of text is printable ASCII.
bool isPlainAscii(const std::string& text);

// text with ASCII letters in upper case and "/" as "\": the form in which two names that the
// OS/2 file system takes for one compare equal.
std::string folded(const std::string& text);

} // namespace names
