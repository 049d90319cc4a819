// Names as the tools show and compare them. The extractor's name rule itself is the reader's
// (archive/namerule.h); refusal puts its reason in words.
#pragma once

#include <string>

#include "archive/records.h"

namespace names {

// The stored texts as strings: up to the first NUL, at most the field's width.
std::string packageName(const TSPackHeader& pack);
std::string fileName(const TSFileHeader& header);
std::string targetPath(const TSArcHeader& header);

// Why the extractor refuses name ("\" or "/" separated) behind targetPath; empty when it
// accepts it.
std::string refusal(const std::string& targetPath, const std::string& name);

// True when every byte of text is printable ASCII.
bool isPlainAscii(const std::string& text);

// text with ASCII letters in upper case and "/" as "\": the form in which two names that the
// OS/2 file system takes for one compare equal.
std::string folded(const std::string& text);

// The installer's files as archive/installer.h lists them, in its order, joined by ", "; with
// markOptional, those past the required ones marked " (optional)", as --help and the
// documents quote them.
std::string installerFileList(bool markOptional);

} // namespace names
