/*
 * Inspects an archive recipe without changing it and returns what it finds as a list of refusals
 * and warnings. checkRecipe makes one pass over the packages, testing each package name, then each
 * file name against the extractor's rules, the OS/2 rules and the names already seen in that
 * package. The package with the installer's index goes on to checkInstaller, which adds only
 * warnings and may open the installer program on disk to read its version. All of them report
 * through one Collector, so the findings keep the order in which they were met. convertLineEnds
 * stands apart and shares no state with the checks.
 */
#include "tools/arcbuild/checks.h"

#include <cstdint>
#include <map>
#include <memory>

#include "archive/installer.h"
#include "archive/namerule.h"
#include "archive/records.h"
#include "exeprobe/exeprobe.h"
#include "tools/common/codepage.h"
#include "tools/common/names.h"

namespace arcbuild {

namespace {

// Files beside the installer's own that are warned about by name; the rest are counted.
constexpr std::size_t MAX_NAMED_OTHERS = 3;

struct Collector {
    std::vector<Finding> found;
    void refuse(const std::string& subject, const std::string& reason) {
        found.push_back({true, subject, reason});
    }
    void warn(const std::string& subject, const std::string& reason) {
        found.push_back({false, subject, reason});
    }
};

std::string where(const PackageSpec& pack) {
    return "package " + std::to_string(pack.index);
}

// The name as this machine spells it, before a conversion to a code page.
const std::string& shown(const FileSpec& file) {
    return file.shownName.empty() ? file.name : file.shownName;
}

std::string fileSubject(const PackageSpec& pack, const FileSpec& file) {
    return shown(file) + " (" + where(pack) + ")";
}

// The installer's own files, which are all the stub expects in its package.
bool isInstallerFile(const std::string& folded) {
    // The argument must already be folded; only the list's side is folded here.
    for (const char* name : installerFiles)
        if (folded == names::folded(name))
            return true;
    return false;
}

// The installer package: its program must be there and new enough for the stub, and its
// companions beside it.
void checkInstaller(Collector& c, const PackageSpec& pack, const std::string& dir) {
    // Points into pack.files, so it is valid only as long as pack. If several names fold to the
    // program's name, the last one is probed.
    const FileSpec* program = nullptr;
    std::size_t others = 0;
    // Keyed by folded name, so the search for required companions below ignores case as the
    // program match does.
    std::map<std::string, bool> present;
    for (const FileSpec& file : pack.files) {
        const std::string folded = names::folded(file.name);
        if (folded == names::folded(INSTALLER_PROGRAM))
            program = &file;
        present[folded] = true;
        if (isInstallerFile(folded))
            continue;
        // A whole tree in the package would give a warning per file: name the first few.
        if (++others <= MAX_NAMED_OTHERS)
            c.warn(fileSubject(pack, file), "not one of the installer's files (" +
                                                names::installerFileList(false) +
                                                "), which are all the stub expects in package " +
                                                std::to_string(TSARC_INSTALLER_PACKAGE));
    }
    // With 5 foreign files, the first 3 get a warning each and this line reports "2 more files".
    if (others > MAX_NAMED_OTHERS)
        c.warn(where(pack), std::to_string(others - MAX_NAMED_OTHERS) +
                                " more files that are not the installer's own");
    // Only the first INSTALLER_REQUIRED_COUNT entries of installerFiles are required, so the order
    // of that list matters. The program is passed over here because its absence gets its own
    // warning below.
    for (int i = 0; i < INSTALLER_REQUIRED_COUNT; ++i) {
        const std::string folded = names::folded(installerFiles[i]);
        if (folded != names::folded(INSTALLER_PROGRAM) && !present.count(folded))
            c.warn(where(pack), "has no " + std::string(installerFiles[i]) +
                                    ", one of the installer's files (" +
                                    names::installerFileList(false) +
                                    "): the installer needs it beside tamsel.exe");
    }
    if (!program) {
        c.warn(where(pack), "has no tamsel.exe: the stub cannot start an installer from it and "
                            "reports that no sufficient Tamsel was found");
        return;
    }
    std::int32_t v[3] = {0, 0, 0};
    // A file without a source path is looked for under its archive name in the directory the
    // package was read from.
    const std::string path = program->source.empty() ? dir + "/" + program->name : program->source;
    // Any result but 1 ends the check here, so the numbers in v are compared and printed only
    // after a successful probe.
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

std::string os2NameRefusal(const std::string& targetPath, const std::string& name) {
    std::size_t at = 0;
    // Only the length of the target path goes into the test, not its text. The position in at is
    // used only by the cases below that quote part of the name.
    const TSNameProblem problem =
        tsOs2NameProblem(targetPath.size(), name.data(), name.size(), &at);
    switch (problem) {
    case TSNameProblem::NONE:
        return "";
    case TSNameProblem::RESERVED_CHAR:
        return std::string("name holds \"") + name[at] +
               "\", which OS/2 reserves (< > : \" / \\ | ? * are not allowed in names)";
    case TSNameProblem::CONTROL_CHAR:
        return "name holds a control character, which OS/2 does not allow in names";
    case TSNameProblem::TRAILING_DOT:
    case TSNameProblem::DEVICE_NAME: {
        // Cuts from at to the next separator of either kind. With at = 5 in docs\aux.txt\x the
        // separator is found at 12, so 7 characters are taken: aux.txt. Without a further
        // separator, npos as the count takes the rest of the name.
        const std::size_t end = name.find_first_of("\\/", at);
        const std::string component = name.substr(at, end == std::string::npos ? end : end - at);
        return problem == TSNameProblem::TRAILING_DOT
                   ? "\"" + component + "\" ends in a dot or a space, which OS/2 drops"
                   : "\"" + component +
                         "\" names a device on OS/2 (CON, PRN, AUX, NUL, COM1-COM9, "
                         "LPT1-LPT9, CLOCK$, KBD$, SCREEN$, POINTER$, MOUSE$, with any extension)";
    }
    // The remaining problems are worded by names::refusal, which checkRecipe asks first and
    // reports in preference to this function's answer.
    default:
        return names::refusal(targetPath, name);
    }
}

std::vector<Finding> checkRecipe(const ArchiveSpec& recipe,
                                 const std::vector<std::string>& sourceDirs,
                                 const std::string& codePage) {
    Collector c;
    // Stays null without a code page; the clash test below then compares the folded names as they
    // are.
    std::unique_ptr<codepage::CaseFolder> caseOf;
    if (!codePage.empty())
        caseOf.reset(new codepage::CaseFolder(codePage));
    std::size_t foreign = 0;
    std::string firstForeign;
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
            // A file gets at most one refusal for its name, the extractor's before that of OS/2.
            // It can still get a second one below for a clash.
            const std::string extractor = names::refusal(recipe.targetPath, file.name);
            const std::string os2 = os2NameRefusal(recipe.targetPath, file.name);
            if (!extractor.empty())
                c.refuse(fileSubject(pack, file), extractor + ": the extractor refuses it");
            else if (!os2.empty())
                c.refuse(fileSubject(pack, file), os2);
            const std::string folded = names::folded(file.name);
            // emplace keeps the entry that is already there, so every later clash is reported
            // against the first file with that key. Names that are exactly equal clash too.
            const auto [it, fresh] =
                byFolded.emplace(caseOf ? caseOf->upper(folded) : folded, &file);
            if (!fresh)
                c.refuse(fileSubject(pack, file), "differs only in case from " +
                                                      shown(*it->second) +
                                                      ": on install one would overwrite the other");
            // The order of the tests matters: foreign++ runs only for a non-ASCII name when no
            // code page is given, and yields 0 only for the first of them. Three such names leave
            // foreign at 3, and the warning names the first "as do 2 more names".
            if (codePage.empty() && !names::isPlainAscii(file.name) && foreign++ == 0)
                firstForeign = fileSubject(pack, file);
        }
        // What follows in the loop concerns the installer package alone.
        if (pack.index != TSARC_INSTALLER_PACKAGE)
            continue;
        if (!tsTargetPathAllowsInstaller(recipe.targetPath.c_str()))
            c.refuse(where(pack), "the stub takes no installer from an archive with a target "
                                  "path (--target-path " +
                                      recipe.targetPath + ")");
        // sourceDirs may be shorter than the package list; an installer package without a
        // directory there skips the whole installer check, not just the version probe.
        if (p < sourceDirs.size())
            checkInstaller(c, pack, sourceDirs[p]);
    }
    // One warning for them all: the remedy is the same for each.
    if (foreign != 0)
        c.warn(firstForeign,
               "name holds bytes outside ASCII" +
                   (foreign > 1 ? " (as do " + std::to_string(foreign - 1) + " more names)"
                                : std::string()) +
                   ": stored as they stand, in this machine's encoding, which OS/2 shows as "
                   "other characters; --codepage N converts names to OS/2 code page N (850, "
                   "437, 852, 866, ...)");
    return c.found;
}

// Only an LF without a CR before it gains one, so a\nb\r\n becomes a\r\nb\r\n and a second call
// changes nothing. A lone CR is kept as it is.
bool convertLineEnds(std::string& script) {
    std::string out;
    // The extra sixteenth is only an estimate of the CRs to be added; with more short lines the
    // string simply grows.
    out.reserve(script.size() + script.size() / 16);
    bool changed = false;
    for (std::size_t i = 0; i < script.size(); ++i) {
        // The test for i == 0 must come first, since it keeps script[i - 1] from reading before
        // the start. The look back is into the input, not into out.
        if (script[i] == '\n' && (i == 0 || script[i - 1] != '\r')) {
            out += '\r';
            changed = true;
        }
        out += script[i];
    }
    // When nothing was changed, script keeps its own buffer and the copy is dropped.
    if (changed)
        script.swap(out);
    return changed;
}

} // namespace arcbuild
