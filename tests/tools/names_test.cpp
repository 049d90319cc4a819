// The rule for names the extractor accepts, which the builder enforces and the inspector's
// extraction applies.
#include <gtest/gtest.h>

#include "platform/printable.h"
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
    // The empty case needs its own branch: find("") succeeds in any string, so a name refused by
    // mistake would pass the first check.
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

// No name generator is given, so the tests are numbered by row; a row inserted in the middle
// renumbers those behind it.
INSTANTIATE_TEST_SUITE_P(Names, ExtractorNames, ::testing::ValuesIn(NAME_CASES));

TEST(ExtractorNames, FoldingTakesCaseAndSeparatorsAsTheFileSystemDoes) {
    EXPECT_EQ(names::folded("Doc/README.Txt"), names::folded("doc\\readme.txt"));
    EXPECT_NE(names::folded("caf\xc3\xa9"), names::folded("CAF\xc3\x89")); // ASCII only
    // Space (0x20) and tilde (0x7E) are the two ends of printable ASCII; the tab below is ASCII
    // too, but lies outside that range.
    EXPECT_TRUE(names::isPlainAscii("a b~.txt"));
    EXPECT_FALSE(names::isPlainAscii("caf\xc3\xa9"));
    EXPECT_FALSE(names::isPlainAscii("tab\there"));
}

// What reaches a terminal: printable ASCII and valid UTF-8 as they are, everything a terminal
// could act on as \xHH.
struct PrintableCase {
    const char* name;
    std::string text;
    const char* shown;
};

class Printable : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(Printable, MakesControlsVisible) {
    EXPECT_EQ(printableText(GetParam().text), GetParam().shown);
}

// The 2J texts are split into two literals because a hex escape takes every hex digit that
// follows, so the 2 would become part of it. In the invalid rows each byte is escaped by itself:
// E2 82 is the euro sign without its last byte, C0 AF an overlong slash and ED A0 80 the surrogate
// U+D800.
INSTANTIATE_TEST_SUITE_P(
    Texts, Printable,
    ::testing::Values(PrintableCase{"Plain", "doc\\readme.txt", "doc\\readme.txt"},
                      PrintableCase{"Escape", "a\x1b[8mb", "a\\x1B[8mb"},
                      PrintableCase{"LineFeedAndReturn", "a\nb\rc", "a\\x0Ab\\x0Dc"},
                      PrintableCase{"Delete", "a\x7f", "a\\x7F"},
                      PrintableCase{"ZeroByte", std::string("a\0b", 3), "a\\x00b"},
                      PrintableCase{"Utf8", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
                      PrintableCase{"C1AsUtf8",
                                    "\xc2\x9b"
                                    "2J",
                                    "\\xC2\\x9B2J"},
                      PrintableCase{"C1Byte",
                                    "\x9b"
                                    "2J",
                                    "\\x9B2J"},
                      PrintableCase{"Latin1Byte", "caf\xe9", "caf\\xE9"},
                      PrintableCase{"CutSequence", "\xe2\x82", "\\xE2\\x82"},
                      PrintableCase{"Overlong", "\xc0\xaf", "\\xC0\\xAF"},
                      PrintableCase{"Surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Printable, KeepsLineFeedsWhenAsked) {
    EXPECT_EQ(printableText("one\ntwo\x1b", true), "one\ntwo\\x1B");
}

} // namespace
