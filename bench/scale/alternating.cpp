// scale_alternating OUT PREFIX DIR: writes package 30000 of every file below DIR behind a copy of
// PREFIX, as arcbuild does, but with the files dealt out in turn from each directory (the first
// file of every directory, then the second of every directory, ...), so that no two files in a
// row share a directory. Archives of other tools may list their files in any order; this one
// is the order that is hardest on a walk that follows the directories. The names go to
// standard output in that order, one a line with "/" separators, for a tar file of the same
// order.
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tools/arcbuild/arcbuild.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: scale_alternating OUT PREFIX DIR\n");
        return 2;
    }
    arcbuild::PackageSpec sorted;
    std::string error;
    if (!arcbuild::packageFromDirectory(argv[3], 30000, "Tamsel", arcbuild::METHOD_BZIP2, sorted,
                                        &error)) {
        std::fprintf(stderr, "scale_alternating: %s\n", error.c_str());
        return 1;
    }
    // The files of each directory, in the builder's order.
    std::map<std::string, std::vector<arcbuild::FileSpec>> byDir;
    for (arcbuild::FileSpec& f : sorted.files) {
        const std::size_t cut = f.name.rfind('\\');
        byDir[cut == std::string::npos ? "" : f.name.substr(0, cut)].push_back(std::move(f));
    }
    arcbuild::ArchiveSpec recipe;
    recipe.packages.push_back(arcbuild::PackageSpec{30000, "Tamsel", {}});
    std::vector<arcbuild::FileSpec>& dealt = recipe.packages[0].files;
    for (std::size_t round = 0; dealt.size() < sorted.files.size(); ++round)
        for (auto& [dir, files] : byDir)
            if (round < files.size())
                dealt.push_back(std::move(files[round]));

    arcbuild::Bytes prefix;
    if (!arcbuild::readFile(argv[2], prefix)) {
        std::fprintf(stderr, "scale_alternating: %s cannot be read\n", argv[2]);
        return 1;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || !arcbuild::buildTo(fileno(out), recipe, prefix, nullptr, &error) ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "scale_alternating: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    for (const arcbuild::FileSpec& f : dealt) {
        std::string name = f.name;
        for (char& c : name)
            c = c == '\\' ? '/' : c;
        std::printf("%s\n", name.c_str());
    }
    return chmod(argv[1], 0755) == 0 ? 0 : 1;
}
