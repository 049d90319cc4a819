// arcbuild: the package author's tool. Builds an installation archive from directories, as a
// plain archive file or appended to a copy of the stub executable.
#include "tools/arcbuild/arcbuild.h"
#include "tools/arcbuild/options.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

int failWith(const std::string& message) {
    std::fprintf(stderr, "arcbuild: %s\n", message.c_str());
    return 1;
}

// True when out names the prefix file itself (writing it would replace the executable).
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::exists(a, ec) && fs::equivalent(a, b, ec);
}

bool makeRecipe(const arcbuild::Options& o, arcbuild::ArchiveSpec& recipe, std::string& error) {
    recipe.targetPath = o.targetPath;
    recipe.infoText1 = o.infoText[0];
    recipe.infoText2 = o.infoText[1];
    recipe.infoText3 = o.infoText[2];
    arcbuild::Bytes bytes;
    if (!o.scriptFile.empty()) {
        if (!arcbuild::readFile(o.scriptFile, bytes)) {
            error = o.scriptFile + ": cannot be read";
            return false;
        }
        recipe.script.assign(bytes.begin(), bytes.end());
    }
    if (!o.extDataFile.empty() && !arcbuild::readFile(o.extDataFile, recipe.extendedData)) {
        error = o.extDataFile + ": cannot be read";
        return false;
    }
    for (const arcbuild::PackageArg& p : o.packages) {
        arcbuild::PackageSpec pack;
        const std::int16_t method = p.stored ? arcbuild::METHOD_STORED : arcbuild::METHOD_BZIP2;
        if (!arcbuild::packageFromDirectory(p.dir, p.index, p.name, method, pack, &error))
            return false;
        recipe.packages.push_back(std::move(pack));
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    arcbuild::Options o;
    std::string error;
    if (!arcbuild::parseOptions(argc, argv, o, error)) {
        std::fprintf(stderr, "arcbuild: %s\n%s", error.c_str(), arcbuild::USAGE);
        return 1;
    }
    if (o.help) {
        std::fputs(arcbuild::USAGE, stdout);
        return 0;
    }
    arcbuild::Bytes prefix;
    if (!o.prefix.empty()) {
        if (sameFile(o.out, o.prefix))
            return failWith("the output must not be the prefix executable itself");
        if (!arcbuild::readFile(o.prefix, prefix))
            return failWith(o.prefix + ": cannot be read");
        if (prefix.empty())
            return failWith(o.prefix + ": is empty");
    }
    arcbuild::ArchiveSpec recipe;
    if (!makeRecipe(o, recipe, error))
        return failWith(error);
    arcbuild::Bytes out;
    arcbuild::Layout layout;
    if (!arcbuild::build(recipe, prefix, out, &layout, &error))
        return failWith(error);
    if (!arcbuild::writeFile(o.out, out))
        return failWith(o.out + ": cannot be written");
    if (!o.prefix.empty()) {
        // The result is as runnable as the executable it was made from.
        std::error_code ec;
        fs::permissions(o.out, fs::status(o.prefix, ec).permissions(), ec);
    }
    std::size_t files = 0;
    for (const arcbuild::PackageSpec& p : recipe.packages)
        files += p.files.size();
    std::printf("%s: %zu package(s), %zu file(s), %u bytes\n", o.out.c_str(),
                recipe.packages.size(), files, unsigned(layout.length));
    return 0;
}
