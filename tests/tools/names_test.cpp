// The rule for names the extractor accepts, which the builder enforces and the inspector's
// extraction applies.
#include <gtest/gtest.h>

#include "tools/common/names.h"

namespace {

struct NameCase {
    const char* target;
    std::string name;
    const char* refusal; // part of the reason; "" when accepted
};

class ExtractorNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ExtractorNames, RefusedExactlyWhenTheExtractorWould) {
    const std::string why = names::refusal(GetParam().target, GetParam().name);
    if (*GetParam().refusal)
        EXPECT_NE(why.find(GetParam().refusal), std::string::npos) << why;
    else
        EXPECT_EQ(why, "");
}

const NameCase NAME_CASES[] = {
    {"", "readme.txt", ""},
    {"", "doc\\a..b\\..x", ""}, // dots inside a component are fine
    {"", "", "empty"},
    {"", "\\abs.txt", "absolute"},
    {"", "/abs.txt", "absolute"},
    {"", "C:x.txt", "\":\""},
    {"", "a\\b:c", "\":\""},
    {"", "..\\up.txt", "\"..\""},
    {"", "a/../b", "\"..\""},
    {"", "a\\..", "\"..\""},
    {"", ".\\here.txt", "\".\" component"},
    {"", "a\\\\b", "empty or"},
    {"", "doc/", "empty or"},
    {"", std::string(255, 'n'), ""},
    {"", std::string(256, 'n'), "longer than 255"},
    {"C:\\APP\\", std::string(248, 'n'), ""},
    {"C:\\APP\\", std::string(249, 'n'), "with the target path"},
    {"", std::string("a\0b", 3), "zero byte"},
};

INSTANTIATE_TEST_SUITE_P(Names, ExtractorNames, ::testing::ValuesIn(NAME_CASES));

TEST(ExtractorNames, FoldingTakesCaseAndSeparatorsAsTheFileSystemDoes) {
    EXPECT_EQ(names::folded("Doc/README.Txt"), names::folded("doc\\readme.txt"));
    EXPECT_NE(names::folded("caf\xc3\xa9"), names::folded("CAF\xc3\x89")); // ASCII only
    EXPECT_TRUE(names::isPlainAscii("a b~.txt"));
    EXPECT_FALSE(names::isPlainAscii("caf\xc3\xa9"));
    EXPECT_FALSE(names::isPlainAscii("tab\there"));
}

} // namespace
