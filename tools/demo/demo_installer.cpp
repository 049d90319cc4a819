// The demo's stand-in for the Tamsel installer. The stub starts it through OS2_LX_LOADER, so
// argv[1] is the host path of the TAMSEL.EXE it was unpacked as, and the rest are the
// installer's arguments: "-I", "-S" when the stub unpacked it, "-d<dir>" when a Tamsel is
// installed, and the archive to install. It installs every package of that archive except the
// installer's own (30000) into the directory named by DEMO_TARGET, and lists what it installed.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/tsarchive.h"

namespace fs = std::filesystem;

namespace {

struct Options {
    bool install = false;
    bool unpacked = false;
    std::string installedDir;
    std::string archive;
};

bool parseOptions(int argc, char** argv, Options& o) {
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-I") {
            o.install = true;
        } else if (a == "-S") {
            o.unpacked = true;
        } else if (a.rfind("-d", 0) == 0) {
            o.installedDir = a.substr(2);
        } else if (o.archive.empty()) {
            o.archive = a;
        } else {
            std::fprintf(stderr, "demo installer: unexpected argument %s\n", a.c_str());
            return false;
        }
    }
    return !o.archive.empty();
}

std::string packageName(const TSPackHeader& p) {
    return std::string(p.name, tsFieldLength(p.name, sizeof p.name));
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

// Extracts every package but the installer's own into a directory of its own below target.
int installPackages(TSArchive& archive, const fs::path& target) {
    int installed = 0;
    for (BSRoot* item : archive.packHeaders) {
        const TSPackHeader& pack = *static_cast<TSPackHeaderLI*>(item)->data;
        std::int16_t index = pack.index;
        if (index == TSARC_INSTALLER_PACKAGE) {
            continue;
        }
        std::string name = packageName(pack);
        fs::path dir = target / packageDirectory(name, index);
        std::printf("  installing package %d \"%s\" (%d file(s)) into %s\n", index, name.c_str(),
                    static_cast<int>(pack.fileCount), dir.filename().c_str());
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec || ::chdir(dir.c_str()) != 0) {
            std::printf("    cannot use %s\n", dir.c_str());
            return -1;
        }
        std::int32_t rc = archive.unpack(index);
        if (rc != TSARC_OK) {
            std::printf("    failed: %s (%d)\n", tsStatusName(rc), rc);
            return -1;
        }
        ++installed;
    }
    return installed;
}

std::vector<std::string> sortedNames(const fs::path& dir, bool recursive) {
    std::vector<std::string> names;
    std::error_code ec;
    if (recursive) {
        for (auto it = fs::recursive_directory_iterator(dir, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file()) {
                names.push_back(fs::relative(it->path(), dir).string());
            }
        }
    } else {
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            names.push_back(e.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The installer's companions lie beside it while it runs; the stub removes them afterwards.
void listBeside(const fs::path& program) {
    std::printf("  files beside me:");
    for (const std::string& name : sortedNames(program.parent_path(), false)) {
        std::printf(" %s", name.c_str());
    }
    std::printf("\n");
}

void listTarget(const fs::path& target) {
    std::printf("Installed into %s:\n", target.c_str());
    for (const std::string& name : sortedNames(target, true)) {
        std::printf("  %-32s %6ju bytes\n", name.c_str(),
                    static_cast<std::uintmax_t>(fs::file_size(target / name)));
    }
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // keep in step with the stub's own messages
    Options o;
    const char* target = std::getenv("DEMO_TARGET");
    if (argc < 2 || !parseOptions(argc, argv, o) || target == nullptr) {
        std::fprintf(stderr, "usage: DEMO_TARGET=DIR demo_installer PROGRAM [-I] [-S] "
                             "[-dDIR] ARCHIVE\n");
        return 2;
    }
    std::printf("Tamsel demo installer, running as %s\n", argv[1]);
    std::printf("  options: install %s, unpacked by the stub %s, installed Tamsel %s\n",
                o.install ? "yes" : "no", o.unpacked ? "yes" : "no",
                o.installedDir.empty() ? "none" : o.installedDir.c_str());
    std::printf("  archive: %s\n", o.archive.c_str());
    listBeside(argv[1]);

    fs::path targetDir = fs::absolute(target);
    std::string archivePath = fs::absolute(o.archive).string();
    TSArchive archive;
    std::int32_t rc = archive.open(archivePath.c_str());
    if (rc != TSARC_OK) {
        std::printf("  cannot open the archive: %s (%d)\n", tsStatusName(rc), rc);
        archive.close();
        return 1;
    }
    int installed = installPackages(archive, targetDir);
    archive.close();
    if (installed < 0) {
        return 1;
    }
    listTarget(targetDir);
    std::printf("Done: %d package(s) installed.\n", installed);
    return 0;
}
