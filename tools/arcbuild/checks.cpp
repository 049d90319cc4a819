/*
 * Examines an archive recipe before it is written and returns what it finds as a list, refusals
 * and warnings mixed in the order met. A finding does not end the check, so one run can report
 * several problems. Package names, file names and case-insensitive clashes are checked for each
 * package; the installer package then gets extra checks on the target path, its file set and its
 * program's version. The code here only reports: acting on a refusal is left to the caller.
 * Separately, a helper rewrites a script's line ends in place.
 */
#include "tools/arcbuild/checks.h"

#include <cstdint>
#include <map>

#include "archive/installer.h"
#include "archive/records.h"
#include "exeprobe/exeprobe.h"
#include "tools/common/names.h"

namespace arcbuild {

namespace {

// Files beside the installer's own that are warned about by name; the rest are counted.
constexpr std::size_t MAX_NAMED_OTHERS = 3;

// Gathers findings in call order; the two methods differ only in the refusal flag they set.
struct Collector {
    std::vector<Finding> found;
    void refuse(const std::string& subject, const std::string& reason) {
        found.push_back({true, subject, reason});
    }
    void warn(const std::string& subject, const std::string& reason) {
        found.push_back({false, subject, reason});
    }
};

// Names a package by its index field, which need not equal its position in the recipe.
std::string where(const PackageSpec& pack) {
    return "package " + std::to_string(pack.index);
}

std::string fileSubject(const PackageSpec& pack, const FileSpec& file) {
    return file.name + " (" + where(pack) + ")";
}

// The installer's own files, which are all the stub expects in its package.
bool isInstallerFile(const std::string& folded) {
    // The argument must already be folded; the list's names are folded here, so case does not
    // matter on either side.
    for (const char* name : installerFiles)
        if (folded == names::folded(name))
            return true;
    return false;
}

std::string installerFileList() {
    std::string list;
    for (const char* name : installerFiles)
        list += (list.empty() ? "" : ", ") + std::string(name);
    return list;
}

// The installer package: its program must be there and new enough for the stub.
void checkInstaller(Collector& c, const PackageSpec& pack, const std::string& dir) {
    // Points into pack.files, so it stays valid only as long as the recipe is unchanged.
    const FileSpec* program = nullptr;
    std::size_t others = 0;
    for (const FileSpec& file : pack.files) {
        const std::string folded = names::folded(file.name);
        if (folded == names::folded(INSTALLER_PROGRAM))
            program = &file;
        if (isInstallerFile(folded))
            continue;
        // A whole tree in the package would give a warning per file: name the first few.
        if (++others <= MAX_NAMED_OTHERS)
            c.warn(fileSubject(pack, file), "not one of the installer's files (" +
                                                installerFileList() +
                                                "), which are all the stub expects in package " +
                                                std::to_string(TSARC_INSTALLER_PACKAGE));
    }
    // With five foreign files, three have been named above and this line reports the remaining 2.
    if (others > MAX_NAMED_OTHERS)
        c.warn(where(pack), std::to_string(others - MAX_NAMED_OTHERS) +
                                " more files that are not the installer's own");
    // Must come before the probe, which dereferences program.
    if (!program) {
        c.warn(where(pack), "has no tamsel.exe: the stub cannot start an installer from it and "
                            "reports that no sufficient Tamsel was found");
        return;
    }
    // The path uses the name as spelled in the recipe, not its folded form, so it also works on a
    // case-sensitive file system.
    std::int32_t v[3] = {0, 0, 0};
    const std::string path = dir + "/" + program->name;
    if (probeExeVersion(path.c_str(), &v[0], &v[1], &v[2]) != 1) {
        c.warn(fileSubject(pack, *program),
               "no build-level version can be read from it: the stub takes it for too old");
        return;
    }
    if (!isSufficientVersion(v[0], v[1], v[2]))
        c.warn(fileSubject(pack, *program), "installer version " + std::to_string(v[0]) + "." +
                                                std::to_string(v[1]) + "." + std::to_string(v[2]) +
                                                " is older than " + INSTALLER_MIN_VERSION_TEXT +
                                                ": the stub will not start it");
}

} // namespace

std::vector<Finding> checkRecipe(const ArchiveSpec& recipe,
                                 const std::vector<std::string>& sourceDirs) {
    Collector c;
    for (std::size_t p = 0; p < recipe.packages.size(); ++p) {
        const PackageSpec& pack = recipe.packages[p];
        // Refused here with the other findings, before the writer would refuse it.
        if (pack.name.empty())
            c.refuse(where(pack), "empty package name (a name has 1 to 31 characters)");
        else if (pack.name.size() >= sizeof(TSPackHeader::name) ||
                 pack.name.find('\0') != std::string::npos)
            c.refuse(where(pack), "package name longer than 31 characters or holding a zero "
                                  "byte (a name has 1 to 31 characters)");
        // Made anew for each package, so equal names in different packages do not clash.
        std::map<std::string, const FileSpec*> byFolded;
        for (const FileSpec& file : pack.files) {
            // An empty string means the name is acceptable under this target path; otherwise the
            // text is the reason.
            const std::string refusal = names::refusal(recipe.targetPath, file.name);
            if (!refusal.empty())
                c.refuse(fileSubject(pack, file), refusal + ": the extractor refuses it");
            // emplace keeps the first entry, so a third clashing name is reported against the
            // first, not the second. Identical spellings collide here too.
            const auto [it, fresh] = byFolded.emplace(names::folded(file.name), &file);
            if (!fresh)
                c.refuse(fileSubject(pack, file), "differs only in case from " + it->second->name +
                                                      ": on install one would overwrite the other");
            if (!names::isPlainAscii(file.name))
                c.warn(fileSubject(pack, file),
                       "name holds bytes outside printable ASCII; they are stored as they are, "
                       "without conversion to an OS/2 code page");
        }
        if (pack.index != TSARC_INSTALLER_PACKAGE)
            continue;
        if (!tsTargetPathAllowsInstaller(recipe.targetPath.c_str()))
            c.refuse(where(pack), "the stub takes no installer from an archive with a target "
                                  "path (--target-path " +
                                      recipe.targetPath + ")");
        // sourceDirs is matched by position p, not by pack.index. Without a directory for this
        // position the installer's files and version go unchecked.
        if (p < sourceDirs.size())
            checkInstaller(c, pack, sourceDirs[p]);
    }
    return c.found;
}

// Works on a copy and swaps it in only after a change. "a\nb\r\n" becomes "a\r\nb\r\n"; a CR
// without a following LF stays as it is.
bool convertLineEnds(std::string& script) {
    std::string out;
    // The extra sixteenth is room for added CRs; a script of very short lines just makes the
    // string grow again.
    out.reserve(script.size() + script.size() / 16);
    bool changed = false;
    for (std::size_t i = 0; i < script.size(); ++i) {
        // Looks back in the input, not in out, so an existing CR LF is not doubled, while in
        // "\n\n" both LFs get a CR. The test on i guards the look back at the first character.
        if (script[i] == '\n' && (i == 0 || script[i - 1] != '\r')) {
            out += '\r';
            changed = true;
        }
        out += script[i];
    }
    if (changed)
        script.swap(out);
    return changed;
}

} // namespace arcbuild
