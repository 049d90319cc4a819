/*
 * Turns the fixed-width text fields of the archive's records into strings and words the outcome of
 * the reader's name check. Fields pass through one helper that bounds them by their own width; the
 * other functions take strings already extracted. Nothing here keeps state, so calls may come in
 * any order.
 */
#include "tools/common/names.h"

#include "archive/installer.h"
#include "archive/limits.h"
#include "archive/namerule.h"
#include "platform/os2path.h"

namespace names {

namespace {

template <std::size_t N> std::string stored(const char (&field)[N]) {
    return std::string(field, tsFieldLength(field, N));
}

} // namespace

std::string packageName(const TSPackHeader& pack) {
    return stored(pack.name);
}

std::string fileName(const TSFileHeader& header) {
    return stored(header.name);
}

std::string targetPath(const TSArcHeader& header) {
    return stored(header.targetPath);
}

std::string refusal(const std::string& targetPath, const std::string& name) {
    // The target path counts only by its length here; its characters are not looked at.
    const TSNameProblem problem = tsNameProblem(targetPath.size(), name.data(), name.size());
    if (problem == TSNameProblem::NONE)
        return "";
    if (problem == TSNameProblem::TOO_LONG)
        return "path longer than " + std::to_string(TSARC_MAX_PATH_LENGTH) + " bytes" +
               (targetPath.empty() ? "" : " with the target path");
    return tsNameProblemText(problem);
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

std::string installerFileList(bool markOptional) {
    std::string list;
    // The mark goes by position alone, so installerFiles must keep its required entries in front
    // of the optional ones.
    for (int i = 0; i < INSTALLER_FILE_COUNT; ++i)
        list += std::string(i == 0 ? "" : ", ") + installerFiles[i] +
                (markOptional && i >= INSTALLER_REQUIRED_COUNT ? " (optional)" : "");
    return list;
}

} // namespace names
