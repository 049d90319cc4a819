// The demo's stand-in for the Tamsel installer. The stub starts it through OS2_LX_LOADER, so
// argv[1] is the host path of the TAMSEL.EXE it was unpacked as, and the rest are the
// installer's arguments: "-I", "-S" when the stub unpacked it, "-d<dir>" when a Tamsel is
// installed, and the archive to install. It installs every package of that archive except the
// installer's own (30000) into the directory named by DEMO_TARGET, and lists what it installed.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/disksink.h"
#include "archive/tsarchive.h"
#include "platform/printable.h"
#include "platform/rtfile.h"
#include "tools/common/cli.h"
#include "tools/common/names.h"
#include "tools/common/parallelwalk.h"
#include "tools/common/programs.h"

namespace fs = std::filesystem;

namespace {

using demo::PROGRAM;

// A file that did not get installed, and why.
struct Failure {
    std::string name;
    std::string reason;
    int files = 1; // how many files it stands for
};

// A file that was installed: its path below the target, as the listing shows it, and its size.
struct Installed {
    std::string path;
    std::uintmax_t size;
    bool operator<(const Installed& o) const { return path < o.path; }
};

// What the extraction saw of one package: the files it met, those that failed and those it
// installed (below dir, the package's directory).
class Watch : public TSExtractHandler {
  public:
    Watch(const std::string& dir, const char* targetPath, std::vector<Installed>& installed)
        : dir(dir), targetPath(targetPath), installed(installed) {}

    std::int32_t nextFile(TSFileHeader& h, std::int64_t) override {
        current = names::fileName(h);
        ++seen;
        return TSACT_EXTRACT;
    }
    void fileDone(const TSFileHeader& h, const TSDecodeResult& r, const TSDecodeTotals&) override {
        if (r.complete()) {
            // The disk writer puts the target path in front of the name, as the stub does.
            std::string path = dir + "/" + targetPath + current;
            std::replace(path.begin(), path.end(), '\\', '/');
            installed.push_back({path, static_cast<std::uintmax_t>(h.origSize.get())});
            return;
        }
        // A file of an unknown method ends the package, which counts it as not reached.
        if (r.outcome == TSOutcome::UNKNOWN_METHOD)
            return;
        std::string reason = tsOutcomeName(r.outcome);
        // A failure of the stream reads as the method's error with the code it has for it.
        const TSMethod* method = tsFindMethod(h.method);
        const std::int16_t code = method ? tsErrorValue(*method, r) : 0;
        if (r.outcome == TSOutcome::NAME_REFUSED)
            reason = "skipped: " + names::refusal("", current);
        else if (code != 0)
            reason = std::string(method->name) + " error " + std::to_string(code);
        failures.push_back({current, reason});
    }

    std::string current; // the file being extracted
    int seen = 0;
    std::vector<Failure> failures;

  private:
    const std::string dir;
    const std::string targetPath;
    std::vector<Installed>& installed;
};

struct Options {
    bool install = false;
    bool unpacked = false;
    std::string installedDir;
    std::string program; // the host path of the TAMSEL.EXE it runs as
    std::string archive;
};

// Parses argv into o: -1 to go on, else the exit code.
int parseOptions(int argc, char** argv, Options& o) {
    const int rc = cli::parseCommandLine(
        PROGRAM, argc, argv, [&](int id, const char* value, cli::MoreArguments&) -> std::string {
            switch (id) {
            case 'I':
                o.install = true;
                return "";
            case 'S':
                o.unpacked = true;
                return "";
            case 'd':
                o.installedDir = value;
                return "";
            case cli::OPERAND:
                if (o.program.empty()) {
                    o.program = value;
                    return "";
                }
                if (std::string(value) == "-")
                    return cli::dashRefusal("ARCHIVE");
                if (!o.archive.empty())
                    return std::string("unexpected argument: ") + value;
                o.archive = value;
                return "";
            }
            return "unhandled option";
        });
    if (rc >= 0)
        return rc;
    if (o.archive.empty())
        return cli::usageError(PROGRAM, "PROGRAM and ARCHIVE are needed");
    return -1;
}

// The directory of a package below the target: its name in lower case, blanks as dashes.
std::string packageDirectory(const std::string& name, std::int16_t index) {
    std::string dir;
    for (char c : name) {
        bool plain = std::isalnum(static_cast<unsigned char>(c)) != 0;
        dir += plain ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : '-';
    }
    return dir.empty() ? "package-" + std::to_string(index) : dir;
}

// Extracts every package but the installer's own into a directory of its own below the open
// directory target (shown as targetName). Gives the count of packages installed; every file
// that did not get installed is added to failures, every one that did to installed.
int installPackages(TSArchive& archive, int target, const std::string& targetName,
                    std::vector<Failure>& failures, std::vector<Installed>& installed) {
    walk::Decoders decoders(workpool::processorCount());
    const std::string targetPath = names::targetPath(archive.header);
    int whole = 0;
    for (BSRoot* item : archive.packHeaders) {
        const TSPackHeader& pack = *static_cast<TSPackHeaderLI*>(item)->data;
        std::int16_t index = pack.index;
        if (index == TSARC_INSTALLER_PACKAGE) {
            continue;
        }
        std::string name = names::packageName(pack);
        const std::string dirName = packageDirectory(name, index);
        std::printf("  installing package %d \"%s\" (%d file(s)) into %s\n", index,
                    printableText(name).c_str(), static_cast<int>(pack.fileCount), dirName.c_str());
        // The package's directory is made and opened in the target, never through a link; so
        // is every directory below it.
        const int dir = rtOpenDirAt(target, dirName.c_str(), 1);
        if (dir < 0) {
            const std::string path = targetName + "/" + dirName;
            failures.push_back({path,
                                errno == ELOOP ? "is a symbolic link, and links are not followed"
                                               : cli::withHostError("cannot be used", errno),
                                pack.fileCount});
            continue;
        }
        // As the stub's unpack does: the first package of the index, below targetPath, each
        // file made through the one disk writer; the files decoded on every core.
        Watch w(dirName, targetPath.c_str(), installed);
        std::int32_t rc;
        {
            TSDiskSink sink(archive.header.targetPath, dir, "", TSExisting::REPLACE, true);
            rc = walk::extractPackage(archive.archiveHandle, *tsFindPackage(archive, index), sink,
                                      w, decoders, true);
        }
        rtClose(dir);
        for (const Failure& f : w.failures) {
            std::printf("    FAILED %s: %s\n", printableText(f.name).c_str(), f.reason.c_str());
            failures.push_back(f);
        }
        if (rc != TSARC_OK) {
            // The files behind the one where the package broke off are not reached; a file
            // of an unknown method is left empty.
            const int missed = pack.fileCount - w.seen + (rc == TSARC_UNKNOWN_METHOD ? 1 : 0);
            std::printf("    package ends early: %s (%d); %d file(s) not reached\n",
                        tsStatusName(rc), rc, missed);
            failures.push_back(
                {"package " + std::to_string(index),
                 std::to_string(missed) + " file(s) not reached: " + tsStatusName(rc), missed});
            continue;
        }
        if (w.failures.empty())
            ++whole;
    }
    return whole;
}

// The installer's companions lie beside it while it runs; the stub removes them afterwards.
void listBeside(const fs::path& program) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(program.parent_path(), ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::printf("  files beside me:");
    for (const std::string& name : names) {
        std::printf(" %s", printableText(name).c_str());
    }
    std::printf("\n");
}

// What was installed, from what the extraction wrote: nothing is looked up on the disk again.
// The lines go out in large pieces: standard output is line-buffered, and a write per line
// would cost a system call for every file installed.
void listTarget(const std::string& target, std::vector<Installed>& installed) {
    std::sort(installed.begin(), installed.end());
    std::printf("Installed into %s:\n", target.c_str());
    constexpr std::size_t PIECE = 64 * 1024;
    std::string out;
    out.reserve(PIECE + 512);
    char line[64];
    for (const Installed& f : installed) {
        const std::string shown = printableText(f.path);
        out += "  ";
        out += shown;
        if (shown.size() < 32)
            out.append(32 - shown.size(), ' ');
        std::snprintf(line, sizeof line, " %6ju bytes\n", f.size);
        out += line;
        if (out.size() >= PIECE) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

// Installs the packages of o.archive below target; the exit code.
int install(const Options& o, const char* target) {
    std::printf("Tamsel demo installer, running as %s\n", o.program.c_str());
    std::printf("  options: install %s, unpacked by the stub %s, installed Tamsel %s\n",
                o.install ? "yes" : "no", o.unpacked ? "yes" : "no",
                o.installedDir.empty() ? "none" : o.installedDir.c_str());
    std::printf("  archive: %s\n", o.archive.c_str());
    listBeside(o.program);

    const std::string problem = cli::inputProblem(o.archive);
    if (!problem.empty())
        return cli::fail(PROGRAM, o.archive, problem);
    std::string archivePath = fs::absolute(o.archive).string();
    TSArchive archive;
    const std::int32_t status = archive.open(archivePath.c_str());
    if (status != TSARC_OK) {
        archive.close();
        return cli::fail(PROGRAM, o.archive,
                         std::string("cannot be opened: ") + tsStatusName(status) + " (" +
                             std::to_string(status) + ")");
    }
    // The target is made and opened once, a link on its way followed only when it is the
    // user's or root's; everything below it is reached from its handle.
    int linkRefused = 0;
    const int targetDir = rtOpenRootDir(target, 1, &linkRefused);
    if (targetDir < 0) {
        const int err = errno;
        archive.close();
        return cli::fail(PROGRAM, target,
                         linkRefused ? "is or leads through a symbolic link of another user, "
                                       "and such links are not followed"
                                     : cli::withHostError("cannot be made a directory", err));
    }
    const std::string shownTarget = fs::absolute(target).string();
    std::vector<Failure> failures;
    std::vector<Installed> files;
    int installed = installPackages(archive, targetDir, shownTarget, failures, files);
    archive.close();
    rtClose(targetDir);
    listTarget(shownTarget, files);
    if (!failures.empty()) {
        int files = 0;
        std::printf("Not installed:\n");
        for (const Failure& f : failures) {
            std::printf("  %s: %s\n", printableText(f.name).c_str(), f.reason.c_str());
            files += f.files;
        }
        return cli::fail(PROGRAM, o.archive,
                         std::to_string(files) + " file(s) failed or skipped; " +
                             std::to_string(installed) + " package(s) installed whole");
    }
    std::printf("Done: %d package(s) installed.\n", installed);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // keep in step with the stub's own messages
    Options o;
    const int rc = parseOptions(argc, argv, o);
    if (rc >= 0)
        return rc;
    const char* target = std::getenv("DEMO_TARGET");
    if (target == nullptr)
        return cli::usageError(PROGRAM, "DEMO_TARGET is not set");
    return cli::guarded(PROGRAM, [&] { return install(o, target); });
}
