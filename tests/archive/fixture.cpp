/*
 * Describes the sample and bare archives the tests build, and makes and stores raw test bytes. A
 * recipe is only a description: offsets and compressed sizes come into being when a test hands it
 * to fixture::build. The inspector test spells out the sample's texts, numbers and times again, so
 * a change here must be made there too.
 */
#include "tests/archive/fixture.h"

#include <gtest/gtest.h>

#include "tests/support/bytes.h"

namespace fixture {

static arcbuild::FileSpec file(const std::string& name, const std::string& text,
                               std::int16_t method, std::int32_t time) {
    return testsupport::archiveFile(name, testsupport::bytesOf(text), method, time);
}

arcbuild::ArchiveSpec sampleRecipe() {
    arcbuild::ArchiveSpec recipe;
    recipe.targetPath = "C:\\Apps\\Tamsel\\";
    recipe.infoText1 = "Sample package";
    recipe.infoText2 = "second line";
    recipe.infoText3 = "third line";
    recipe.infoWord1 = 12;
    recipe.infoWord2 = -3;
    recipe.script = "<PCK INDEX=7>\r\n<!-- a comment -->\r\n</PCK>\r\n";
    recipe.extendedData = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    arcbuild::PackageSpec installer;
    // Index 30000 stands before 7, so position and index differ: packages[1] is the one with index
    // 7.
    installer.index = 30000;
    installer.name = "installer";
    installer.files.push_back(
        file("tamsel.exe", std::string(3000, 'x') + "end", arcbuild::METHOD_BZIP2, 1700000000));
    installer.files.push_back(
        file("help\\tamsel.hlp", "stored help text", arcbuild::METHOD_STORED, 1600000000));
    arcbuild::PackageSpec other;
    other.index = 7;
    other.name = "docs";
    other.files.push_back(file("readme.txt", "read me", arcbuild::METHOD_BZIP2, 86400));
    recipe.packages = {installer, other};
    return recipe;
}

arcbuild::ArchiveSpec bareRecipe(bool extHeader) {
    arcbuild::ArchiveSpec recipe;
    recipe.trailingCopy = false;
    recipe.extHeader = extHeader;
    return recipe;
}

arcbuild::Bytes filler(std::size_t n, std::uint8_t seed) {
    arcbuild::Bytes b = testsupport::noise(n, seed);
    // Replacing in place keeps the length; the inspector's junk file relies on the missing byte to
    // be refused as having no header.
    for (std::uint8_t& c : b)
        if (c == 0x77) // the magic's first byte never appears
            c = 0x78;
    return b;
}

std::string writeTo(const testsupport::Sandbox& box, const std::string& name,
                    const arcbuild::Bytes& bytes) {
    return box.write(name, std::vector<unsigned char>(bytes.begin(), bytes.end())).string();
}

} // namespace fixture
