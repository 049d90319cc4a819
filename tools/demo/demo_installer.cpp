// The demo's stand-in for the Tamsel installer. The stub starts it through OS2_LX_LOADER, so
// argv[1] is the host path of the TAMSEL.EXE it was unpacked as, and the rest are the
// installer's arguments: "-I", "-S" when the stub unpacked it, "-d<dir>" when a Tamsel is
// installed, and the archive to install. It installs every package of that archive except the
// installer's own (30000) into the directory named by DEMO_TARGET, and lists what it installed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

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
    return std::string(p.name, strnlen(p.name, sizeof p.name));
}

// Extracts every package but the installer's own below the current directory.
int installPackages(TSArchive& archive) {
    int installed = 0;
    for (BSRoot* item : archive.packHeaders) {
        const TSPackHeader& pack = *static_cast<TSPackHeaderLI*>(item)->data;
        std::int16_t index = pack.index;
        if (index == TSARC_INSTALLER_PACKAGE) {
            continue;
        }
        std::printf("  package %d \"%s\": %d file(s)\n", index, packageName(pack).c_str(),
                    static_cast<int>(pack.fileCount));
        std::int32_t rc = archive.unpack(index);
        if (rc != TSARC_OK) {
            std::printf("    failed: %s (%d)\n", tsStatusName(rc), rc);
            return -1;
        }
        ++installed;
    }
    return installed;
}

// The installer's companions lie beside it while it runs; the stub removes them afterwards.
void listBeside(const fs::path& program) {
    std::printf("  beside me:");
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(program.parent_path(), ec)) {
        std::printf(" %s", e.path().filename().c_str());
    }
    std::printf("\n");
}

void listTarget(const fs::path& target) {
    std::printf("Installed into %s:\n", target.c_str());
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(target, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) {
            std::printf("  %-28s %8ju bytes\n", fs::relative(it->path(), target).c_str(),
                        static_cast<std::uintmax_t>(it->file_size()));
        }
    }
}

} // namespace

int main(int argc, char** argv) {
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

    std::error_code ec;
    fs::create_directories(target, ec);
    fs::path targetDir = fs::absolute(target);
    std::string archivePath = fs::absolute(o.archive).string();
    if (ec || ::chdir(targetDir.c_str()) != 0) {
        std::fprintf(stderr, "demo installer: cannot use %s\n", target);
        return 1;
    }
    TSArchive archive;
    std::int32_t rc = archive.open(archivePath.c_str());
    if (rc != TSARC_OK) {
        std::printf("  cannot open the archive: %s (%d)\n", tsStatusName(rc), rc);
        archive.close();
        return 1;
    }
    int installed = installPackages(archive);
    archive.close();
    if (installed < 0) {
        return 1;
    }
    listTarget(targetDir);
    std::printf("Done: %d package(s) installed.\n", installed);
    return 0;
}
