// What the builder refuses to write, and the limits it still accepts.
#include <gtest/gtest.h>

#include <functional>

#include "tests/tools/bytes.h"

namespace {

using arcbuild::ArchiveSpec;
using arcbuild::Bytes;

// A recipe that build accepts as it is, so that a refusal can only come from the one edit applied
// to it.
ArchiveSpec oneFile() {
    ArchiveSpec s;
    arcbuild::PackageSpec p;
    p.index = 1;
    p.name = "pack";
    arcbuild::FileSpec f;
    f.name = "file";
    f.data = arctest::bytesOf("data");
    p.files.push_back(f);
    s.packages.push_back(p);
    return s;
}

arcbuild::FileSpec& theFile(ArchiveSpec& s) {
    return s.packages[0].files[0];
}

struct Edit {
    const char* name;
    std::function<void(ArchiveSpec&)> apply;
    bool accepted;
};

// Test names only, in place of the raw bytes of the case.
void PrintTo(const Edit& c, std::ostream* os) {
    *os << c.name;
}

class ArcbuildLimits : public ::testing::TestWithParam<Edit> {};

TEST_P(ArcbuildLimits, RefusesWhatDoesNotFit) {
    ArchiveSpec s = oneFile();
    GetParam().apply(s);
    // Filled beforehand, so that a build which clears or extends out before it gives up is
    // noticed.
    Bytes out = {9, 9};
    std::string error;
    const bool ok = arcbuild::build(s, {}, out, nullptr, &error);
    EXPECT_EQ(ok, GetParam().accepted) << error;
    if (!ok) {
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(out, (Bytes{9, 9})) << "output changed on failure";
    }
}

// A text's limit is one less than the width of its field, which also holds the terminating zero:
// 63 characters fit the 64 bytes of infoText1, while 64 are too many for infoText2.
const Edit EDITS[] = {
    {"Name255", [](ArchiveSpec& s) { theFile(s).name = std::string(255, 'a'); }, true},
    {"Name256", [](ArchiveSpec& s) { theFile(s).name = std::string(256, 'a'); }, false},
    {"NameEmpty", [](ArchiveSpec& s) { theFile(s).name.clear(); }, false},
    {"NameWithZero", [](ArchiveSpec& s) { theFile(s).name = std::string("a\0b", 3); }, false},
    {"TargetPath256", [](ArchiveSpec& s) { s.targetPath = std::string(256, 't'); }, false},
    {"Info1Of63", [](ArchiveSpec& s) { s.infoText1 = std::string(63, 'i'); }, true},
    {"Info2Of64", [](ArchiveSpec& s) { s.infoText2 = std::string(64, 'i'); }, false},
    {"Info3Of128", [](ArchiveSpec& s) { s.infoText3 = std::string(128, 'i'); }, false},
    {"PackName32", [](ArchiveSpec& s) { s.packages[0].name = std::string(32, 'p'); }, false},
    {"BlockSize0", [](ArchiveSpec& s) { theFile(s).bzipBlockSize = 0; }, false},
    {"BlockSize10", [](ArchiveSpec& s) { theFile(s).bzipBlockSize = 10; }, false},
    {"BlockSizeIgnoredWhenStored",
     [](ArchiveSpec& s) {
         // The same 0 is refused in BlockSize0; with the stored method nothing is compressed, so
         // the value does not matter.
         theFile(s).bzipBlockSize = 0;
         theFile(s).method = arcbuild::METHOD_STORED;
     },
     true},
    {"Script32767", [](ArchiveSpec& s) { s.script = std::string(32767, 's'); }, true},
    {"Script32768", [](ArchiveSpec& s) { s.script = std::string(32768, 's'); }, false},
    // Fits as text, but its compressed form does not fit the signed 16-bit field.
    {"CompressedScriptTooLong",
     [](ArchiveSpec& s) {
         // Script32767 shows that a text of this length is accepted, so the length itself is not
         // the cause here: noise does not shrink, and its bzip2 form comes out longer than 32767.
         const Bytes n = arctest::noise(32767, 5);
         s.script.assign(n.begin(), n.end());
     },
     false},
};

INSTANTIATE_TEST_SUITE_P(Edits, ArcbuildLimits, ::testing::ValuesIn(EDITS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArcbuildLimitsScript, AcceptedScriptSizesFitTheFields) {
    ArchiveSpec s = oneFile();
    s.script = std::string(32767, 's');
    Bytes b;
    ASSERT_TRUE(arcbuild::build(s, {}, b, nullptr, nullptr));
    // With an empty prefix the header starts at byte 0. The size fields are signed: 32768 would
    // read back as -32768, so a positive value at 526 shows that the compressed size fitted.
    EXPECT_EQ(arctest::s16(b, 524), 32767);
    EXPECT_GT(arctest::s16(b, 526), 0);
}

} // namespace
