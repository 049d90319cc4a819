// The build-level split of a description and the version probe's conversion of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "exeprobe/exeprobe.h"
#include "tests/support/exefixture.h"
#include "tests/support/fdcount.h"
#include "tests/support/sandbox.h"

namespace {

// Checks how a description string is cut into vendor, version and text, and how the version probe
// turns the version into three numbers. The split cases work in memory: they fill only the
// description of an ExeInfo and compare the pieces that exeSplitDescription adds. The version and
// failure cases build an executable from a recipe, write it to the sandbox and run probeExeVersion
// on its path, comparing the result, the numbers and the count of open descriptors before and
// after. Case names become test names, so within a table they must be unique and alphanumeric.
struct SplitCase {
    const char* name;
    const char* description;
    const char* vendor; // null: absent
    const char* version;
    const char* text;
};

// The vendor runs from "@#" to the first colon, the version from there to the first "#@", and the
// text follows "#@" without its leading spaces. "@#A:1:2#@t" thus gives "A", "1:2" and "t". An
// empty piece is null, not an empty string, and a missing marker or colon leaves all three null.
const SplitCase splitCases[] = {
    {"Full", "@#Tamsel:0.9.16#@Tamsel installer", "Tamsel", "0.9.16", "Tamsel installer"},
    {"PrefixIgnored", "Module @#V:1#@t", "V", "1", "t"},
    {"LeadingSpacesOfTextDropped", "@#V:1#@   x  y ", "V", "1", "x  y "},
    {"TabStaysInText", "@#V:1#@ \tx", "V", "1", "\tx"},
    {"OnlySpacesGiveNoText", "@#V:1#@   ", "V", "1", nullptr},
    {"NothingBehindClose", "@#V:1#@", "V", "1", nullptr},
    {"NoColonNothingAtAll", "@#V1#@text", nullptr, nullptr, nullptr},
    {"ColonBeforeCloseNoVersion", "@#V:#@t", "V", nullptr, "t"},
    {"ColonAfterOpenNoVendor", "@#:1#@t", nullptr, "1", "t"},
    {"BothEmpty", "@#:#@t", nullptr, nullptr, "t"},
    // The colon is searched to the end, so a colon only in the text pulls the vendor across
    // the closing marker.
    {"ColonOnlyInText", "@#V#@a:b", "V#@a", nullptr, "a:b"},
    {"FirstColonCounts", "@#A:1:2#@t", "A", "1:2", "t"},
    {"FirstCloseCounts", "x@#A:B#@#@C", "A", "B", "#@C"},
    {"NoOpen", "Tamsel installer 0.9.16", nullptr, nullptr, nullptr},
    {"NoClose", "@#V:1.2.3 text", nullptr, nullptr, nullptr},
    {"CloseOnlyBeforeOpen", "#@ @#V:1", nullptr, nullptr, nullptr},
    // "#@" must begin behind "@#": the "#" of the opening marker does not count.
    {"OverlappingMarkers", "@#@:1", nullptr, nullptr, nullptr},
    {"CloseRightBehindOpen", "@##@:1", "#@", nullptr, ":1"},
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of its
// type. Without it a failure would print the raw bytes of the struct.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

// Null and empty are told apart: an empty string fails where null is wanted, and the reverse.
void expectPiece(const char* got, const char* want, const char* what) {
    if (want == nullptr) {
        // The message is evaluated only when the check fails, so got is not null when it is
        // printed.
        EXPECT_EQ(got, nullptr) << what << " is \"" << got << "\"";
    } else {
        EXPECT_STREQ(got, want) << what;
    }
}

TEST_P(SplitTest, CutsVendorVersionAndText) {
    const SplitCase& c = GetParam();
    ExeInfo info{};
    const std::string description = c.description;
    // The record needs a heap copy because it is released with std::free below; a string literal
    // must not be passed there.
    info.description = copySpan(description.data(), description.data() + description.size());
    ASSERT_NE(info.description, nullptr);
    exeSplitDescription(&info);
    expectPiece(info.vendor, c.vendor, "vendor");
    expectPiece(info.version, c.version, "version");
    expectPiece(info.descriptionText, c.text, "text");
    // This record was not made by exeOpen, so its strings are freed one by one instead of through
    // exeClose. Pieces that are absent are null, which std::free accepts.
    std::free(info.description);
    std::free(info.vendor);
    std::free(info.version);
    std::free(info.descriptionText);
}

INSTANTIATE_TEST_SUITE_P(Descriptions, SplitTest, ::testing::ValuesIn(splitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SplitTest, NoRecordOrNoDescriptionIsHarmless) {
    exeSplitDescription(nullptr);
    ExeInfo info{};
    exeSplitDescription(&info);
    EXPECT_EQ(info.vendor, nullptr);
    EXPECT_EQ(info.version, nullptr);
    EXPECT_EQ(info.descriptionText, nullptr);
}

TEST(CopySpanTest, CopiesOnlyNonEmptyForwardSpans) {
    const char text[] = "abcdef";
    // The end is exclusive: offsets 1 to 4 take "bcd", and the copy gets its own terminating zero.
    char* copy = copySpan(text + 1, text + 4);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "bcd");
    std::free(copy);
    // An empty span and one that runs backwards both give null rather than an empty string.
    EXPECT_EQ(copySpan(text + 2, text + 2), nullptr);
    EXPECT_EQ(copySpan(text + 3, text + 1), nullptr);
}

struct VersionCase {
    const char* name;
    std::string description;
    int result;
    std::int32_t major, minor, revision;
};

// Fewer than three parts leave all numbers 0, so "1.2" gives 0, 0, 0, while a fourth part is
// ignored. Each part is read as far as it is a number: "1beta" gives 1 and "x" gives 0. In "-
// 1.2.3" the blank behind the sign spoils only the first part, which leaves 0, 2, 3.
const VersionCase versionCases[] = {
    {"Current", testsupport::tamselDescription("0.9.16"), 1, 0, 9, 16},
    {"Oldest", testsupport::tamselDescription("0.9.14"), 1, 0, 9, 14},
    {"TwoParts", testsupport::tamselDescription("1.2"), 1, 0, 0, 0},
    {"OnePart", testsupport::tamselDescription("7"), 1, 0, 0, 0},
    {"FourParts", testsupport::tamselDescription("1.2.3.4"), 1, 1, 2, 3},
    {"LetterPart", testsupport::tamselDescription("1.x.3"), 1, 1, 0, 3},
    {"EmptyPart", testsupport::tamselDescription("1..3"), 1, 1, 0, 3},
    {"Negative", testsupport::tamselDescription("-1.2.3"), 1, -1, 2, 3},
    {"Plus", testsupport::tamselDescription("+4.5.6"), 1, 4, 5, 6},
    {"LeadingBlanks", testsupport::tamselDescription(" 1.\t2.\n 3"), 1, 1, 2, 3},
    {"TrailingLetters", testsupport::tamselDescription("2.0.1beta"), 1, 2, 0, 1},
    {"SignAfterBlankOnly", testsupport::tamselDescription("- 1.2.3"), 1, 0, 2, 3},
    // A description without a version still counts as read: the numbers stay 0.
    {"NoBuildLevel", "Tamsel installer 0.9.16", 1, 0, 0, 0},
    {"NoColon", "@#Tamsel 0.9.16#@text", 1, 0, 0, 0},
    {"EmptyVersion", "@#Tamsel:#@0.9.16", 1, 0, 0, 0},
};

void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one of SandboxTest.
class ProbeVersionTest : public testsupport::SandboxTest,
                         public ::testing::WithParamInterface<VersionCase> {};

TEST_P(ProbeVersionTest, ConvertsTheDottedVersion) {
    const VersionCase& c = GetParam();
    testsupport::ExeSpec recipe;
    recipe.description = c.description;
    const std::string path =
        sandbox.write("TAMSEL.EXE", testsupport::buildExe(recipe).bytes).string();
    const int before = openDescriptors();
    // No case expects -5, so a number that the probe leaves unwritten is noticed.
    std::int32_t major = -5, minor = -5, revision = -5;
    EXPECT_EQ(probeExeVersion(path.c_str(), &major, &minor, &revision), c.result);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(revision, c.revision);
    EXPECT_EQ(openDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Versions, ProbeVersionTest, ::testing::ValuesIn(versionCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailCase {
    const char* name;
    std::function<void(testsupport::ExeSpec&)> shape;
};

// Each shape breaks one thing in a recipe that otherwise probes well. The cut at 200 leaves 72
// bytes of the linear header, which begins at 128, so the field with the name table position at
// header byte 136 is missing.
const FailCase failCases[] = {
    {"DosExecutable", [](testsupport::ExeSpec& s) { s.relocOffset = 0; }},
    {"NeExecutable", [](testsupport::ExeSpec& s) { s.linearSignature = "NE"; }},
    {"NoNameTable", [](testsupport::ExeSpec& s) { s.nameTablePos = 0; }},
    {"DescriptionLength0", [](testsupport::ExeSpec& s) { s.lengthByte = 0; }},
    {"CutInLinearHeader", [](testsupport::ExeSpec& s) { s.cutAt = 200; }},
};

void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.name;
}

class ProbeFailTest : public testsupport::SandboxTest,
                      public ::testing::WithParamInterface<FailCase> {};

// Whatever fails, the numbers are cleared first and nothing stays open.
TEST_P(ProbeFailTest, GivesZeroAndClearsTheNumbers) {
    testsupport::ExeSpec recipe;
    recipe.description = testsupport::tamselDescription("0.9.16");
    // The shape is applied last, so that it can override the defaults set above.
    GetParam().shape(recipe);
    const std::string path =
        sandbox.write("TAMSEL.EXE", testsupport::buildExe(recipe).bytes).string();
    const int before = openDescriptors();
    std::int32_t major = 9, minor = 9, revision = 9;
    EXPECT_EQ(probeExeVersion(path.c_str(), &major, &minor, &revision), 0);
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(revision, 0);
    EXPECT_EQ(openDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Files, ProbeFailTest, ::testing::ValuesIn(failCases),
                         [](const auto& info) { return std::string(info.param.name); });

// This test shares the fixture for its sandbox but is not parameterized, so GetParam must not be
// called here.
TEST_F(ProbeFailTest, MissingFile) {
    std::int32_t major = 9, minor = 9, revision = 9;
    EXPECT_EQ(probeExeVersion((sandbox / "TAMSEL.EXE").c_str(), &major, &minor, &revision), 0);
    EXPECT_EQ(major | minor | revision, 0);
}

} // namespace
