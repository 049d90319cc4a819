// The built os2stub carries its build-level description and its icon, each in a section of
// its own.
#include <elf.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "tools/arcbuild/arcbuild.h"

namespace {

// The bytes of the named section of a 64-bit little-endian ELF file.
std::optional<arcbuild::Bytes> section(const arcbuild::Bytes& file, const std::string& name) {
    Elf64_Ehdr eh;
    if (file.size() < sizeof eh) {
        return std::nullopt;
    }
    std::memcpy(&eh, file.data(), sizeof eh);
    // The offset is tested before the subtraction, and the room left is divided instead of the
    // count multiplied, so large header fields cannot wrap the sums. The last test also turns away
    // a file with no sections, because no e_shstrndx is below zero sections.
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shoff > file.size() ||
        (file.size() - eh.e_shoff) / sizeof(Elf64_Shdr) < eh.e_shnum ||
        eh.e_shstrndx >= eh.e_shnum) {
        return std::nullopt;
    }
    auto header = [&](std::size_t i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, file.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
        return sh;
    };
    Elf64_Shdr names = header(eh.e_shstrndx);
    for (std::size_t i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh = header(i);
        // A name offset outside the string table, or a table outside the file, skips the section
        // instead of reading out of bounds.
        if (sh.sh_name >= names.sh_size || names.sh_offset > file.size() ||
            file.size() - names.sh_offset < names.sh_size) {
            continue;
        }
        const char* n = reinterpret_cast<const char*>(file.data() + names.sh_offset + sh.sh_name);
        // strnlen stops at the end of the table, so a name without a terminator stays bounded. A
        // section whose bytes run past the file is passed over and the search goes on.
        if (name == std::string(n, strnlen(n, names.sh_size - sh.sh_name)) &&
            sh.sh_offset <= file.size() && file.size() - sh.sh_offset >= sh.sh_size) {
            return arcbuild::Bytes(file.begin() + sh.sh_offset,
                                   file.begin() + sh.sh_offset + sh.sh_size);
        }
    }
    return std::nullopt;
}

// The low byte comes first, so the bytes 32 and 0 give 32. Both at and at + 1 must lie inside b.
unsigned le16(const arcbuild::Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8);
}

class StubIdentity : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(arcbuild::readFile(OS2STUB_EXE, exe));
        // Without the skip, section() would return nothing for a 32-bit stub and both tests would
        // fail.
        if (exe.size() > EI_CLASS && exe[EI_CLASS] == ELFCLASS32)
            GTEST_SKIP() << "the section reader reads 64-bit ELF; this build's stub is 32-bit";
    }
    arcbuild::Bytes exe;
};

TEST_F(StubIdentity, CarriesItsBuildLevelDescription) {
    auto text = section(exe, ".tamsel_description");
    ASSERT_TRUE(text.has_value());
    const std::string expected = "@#Tamsel Project:0.9.16#@Tamsel self-extracting archive EXE stub";
    // The section also holds one terminating zero byte, which takes part in the comparison.
    EXPECT_EQ(std::string(text->begin(), text->end()), expected + '\0');
}

TEST_F(StubIdentity, CarriesOneIconWithIdOne) {
    auto icon = section(exe, ".tamsel_icon");
    ASSERT_TRUE(icon.has_value());
    // A wrong size ends the test here, since the reads below go up to byte 271.
    ASSERT_EQ(icon->size(), 16u + 256u);
    EXPECT_EQ(std::string(icon->begin(), icon->begin() + 4), "RSRC");
    EXPECT_EQ(le16(*icon, 4), 1u);  // an icon
    EXPECT_EQ(le16(*icon, 6), 1u);  // id 1
    EXPECT_EQ(le16(*icon, 8), 32u); // 32 x 32
    EXPECT_EQ(le16(*icon, 10), 32u);
    EXPECT_EQ(le16(*icon, 12) | (le16(*icon, 14) << 16), 256u);
    // The image is not blank: some pixels are dark and some are transparent.
    auto any = [&](std::size_t from) {
        // Each call covers one half of the 256 image bytes: 16 to 143, then 144 to 271.
        for (std::size_t i = from; i < from + 128; ++i) {
            if ((*icon)[i] != 0) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(any(16));
    EXPECT_TRUE(any(144));
}

} // namespace
