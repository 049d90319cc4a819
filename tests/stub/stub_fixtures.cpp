#include "tests/stub/stub_fixtures.h"

#include <gtest/gtest.h>

#include "tests/support/archives.h"
#include "tests/support/exefixture.h"

namespace stubtest {

static arcbuild::FileSpec textFile(const std::string& name, const std::string& content) {
    arcbuild::FileSpec f = testsupport::bzip2File(name, testsupport::bytesOf(content), 1000000000);
    f.fileTime2 = f.fileTime;
    return f;
}

arcbuild::PackageSpec installerPackage(const std::string& version, const std::string& marker) {
    arcbuild::PackageSpec p;
    p.index = 30000;
    p.name = "Tamsel";
    arcbuild::FileSpec exe;
    exe.name = "tamsel.exe";
    exe.data = testsupport::makeInstallerExe(version);
    exe.fileTime = exe.fileTime2 = 1000000000;
    p.files.push_back(exe);
    p.files.push_back(textFile("tsartl.dll", "runtime library"));
    p.files.push_back(textFile("tamsel.hlp", "help"));
    p.files.push_back(textFile("tamsel.tmf", "messages"));
    if (!marker.empty()) {
        p.files.push_back(textFile(marker, "marker"));
    }
    return p;
}

arcbuild::PackageSpec appPackage(std::int16_t index) {
    arcbuild::PackageSpec p;
    p.index = index;
    p.name = "App " + std::to_string(index);
    p.files.push_back(textFile("readme.txt", "read me"));
    p.files.push_back(textFile("bin\\app.cmd", "@echo off"));
    return p;
}

static testsupport::BuiltArchive build(const std::vector<arcbuild::PackageSpec>& packages,
                                       const arcbuild::Bytes& prefix,
                                       const std::string& targetPath = "") {
    arcbuild::ArchiveSpec recipe;
    recipe.targetPath = targetPath;
    recipe.script = "install script";
    recipe.packages = packages;
    return testsupport::buildArchive(recipe, prefix);
}

bool writeArchive(const std::filesystem::path& out,
                  const std::vector<arcbuild::PackageSpec>& packages, const arcbuild::Bytes& prefix,
                  const std::string& targetPath) {
    const arcbuild::Bytes bytes = build(packages, prefix, targetPath).bytes;
    return !bytes.empty() && arcbuild::writeFile(out.string(), bytes);
}

arcbuild::Bytes buildArchive(const std::vector<arcbuild::PackageSpec>& packages,
                             const arcbuild::Bytes& prefix, arcbuild::Layout* layout) {
    testsupport::BuiltArchive b = build(packages, prefix);
    if (layout != nullptr) {
        *layout = b.layout;
    }
    return b.bytes;
}

void damageFileData(arcbuild::Bytes& bytes, const arcbuild::Layout& layout, std::size_t package,
                    std::size_t file) {
    const arcbuild::FileLayout& where = layout.packages.at(package).files.at(file);
    const std::uint32_t middle = where.data + where.compSize / 2;
    // At most four bytes change, and none past the file's own data: with data 100 and compSize 10
    // these are 105 to 108, with compSize 3 only 101 and 102, with compSize 0 none. XOR with a
    // nonzero value changes each byte it meets, and a second identical call would restore them.
    for (std::uint32_t i = middle; i < middle + 4 && i < where.data + where.compSize; ++i) {
        bytes.at(i) ^= 0x5A;
    }
}

} // namespace stubtest
