#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/platform/process/process_fixture.h"

using processtest::ProcessTest;
using processtest::TERM_QUEUE;

namespace {

// The argument string as the stub builds it, and the argv that the program must receive.
struct SplitCase {
    // The name becomes the suffix of the test's name; inputs is one string, and args is what it
    // must be split into.
    const char* name;
    const char* inputs;
    std::vector<std::string> args;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class PlatformProcessArguments : public ProcessTest,
                                 public ::testing::WithParamInterface<SplitCase> {};

TEST_P(PlatformProcessArguments, ReachTheProgramSplitLikeACRuntime) {
    HQUEUE hq = processtest::createTermQueue();
    ASSERT_EQ(processtest::startSession(os2Program(), GetParam().inputs, TERM_QUEUE).rc, NO_ERROR);
    // The wait comes before records(): until the session has ended, the record may be missing or
    // half written.
    ASSERT_EQ(processtest::readEnd(hq).rc, NO_ERROR);
    DosCloseQueue(hq);
    std::vector<testsupport::StandinRecord> recs = records();
    // One start must leave exactly one record. The check also guards the access to recs[0].
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].args, GetParam().args);
}

class PlatformProcessNullArguments : public ProcessTest {};

// Blanks and tabs split words outside quotes, and quotes vanish but can yield an empty argument.
// Before a quote, backslashes count in pairs: a\\"b c" gives one backslash and an opening quote,
// so a\b c, while the three in a\\\"b give one backslash and a literal quote. Elsewhere a
// backslash stands for itself, as in C:\TMP\.
const SplitCase splitCases[] = {
    {"Empty", "", {}},
    {"OnlyBlanks", " \t  ", {}},
    {"BlanksAndTabs", "  a b\tc  ", {"a", "b", "c"}},
    {"InstalledLaunch",
     "-I -dC:\\TOOLS\\INST C:\\DOWNLOADS\\PKG.EXE",
     {"-I", "-dC:\\TOOLS\\INST", "C:\\DOWNLOADS\\PKG.EXE"}},
    {"QuotedStubPath", "-I -S \"C:\\MY FILES\\PKG.EXE\"", {"-I", "-S", "C:\\MY FILES\\PKG.EXE"}},
    {"UnquotedDirWithBlank", "-dC:\\MY DIR X.EXE", {"-dC:\\MY", "DIR", "X.EXE"}},
    {"QuotesInsideAWord", "a\"b c\"d", {"ab cd"}},
    {"EmptyQuotes", "\"\" x \"\"", {"", "x", ""}},
    {"UnterminatedQuote", "a \"b  c", {"a", "b  c"}},
    {"TrailingBackslash", "C:\\TMP\\ next", {"C:\\TMP\\", "next"}},
    {"EscapedQuote", "\\\"x\\\"", {"\"x\""}},
    {"EvenBackslashesBeforeQuote", "a\\\\\"b c\"", {"a\\b c"}},
    {"OddBackslashesBeforeQuote", "a\\\\\\\"b", {"a\\\"b"}},
    // Survives the record's escaping too.
    {"LineFeedAndBackslashInside", "\"a\nb\" c\\d\\", {"a\nb", "c\\d\\"}},
    {"NoShell", "$HOME;ls 'x y' *", {"$HOME;ls", "'x", "y'", "*"}},
};

INSTANTIATE_TEST_SUITE_P(Lines, PlatformProcessArguments, ::testing::ValuesIn(splitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformProcessNullArguments, GiveNoArguments) {
    HQUEUE hq = processtest::createTermQueue();
    // A null string must act like the empty one and not stop the session from starting.
    ASSERT_EQ(processtest::startSession(os2Program(), nullptr, TERM_QUEUE).rc, NO_ERROR);
    ASSERT_EQ(processtest::readEnd(hq).rc, NO_ERROR);
    DosCloseQueue(hq);
    std::vector<testsupport::StandinRecord> recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_TRUE(recs[0].args.empty());
}

// The record parser that other tests rely on refuses what the stand-in never writes.
struct RecordText {
    // complete is the number of whole records returned even when ok is false: "Unfinished" has one
    // good record before the broken one and expects 1.
    const char* name;
    const char* text;
    bool ok;
    std::size_t complete;
};

void PrintTo(const RecordText& c, std::ostream* os) {
    *os << c.name;
}

class PlatformProcessStandinRecord : public ::testing::TestWithParam<RecordText> {};

TEST_P(PlatformProcessStandinRecord, ParsesCompleteRecordsOnly) {
    // Starts as the opposite of the expected value, so the test fails if the parser leaves it
    // unset.
    bool ok = !GetParam().ok;
    std::vector<testsupport::StandinRecord> recs =
        testsupport::parseStandinRecords(GetParam().text, &ok);
    EXPECT_EQ(ok, GetParam().ok);
    EXPECT_EQ(recs.size(), GetParam().complete);
}

const RecordText recordTexts[] = {
    {"Nothing", "", true, 0},
    {"Two", "record\nargv=0\nend\nrecord\nargv=1\narg[0]=x\nend\n", true, 2},
    {"Unfinished", "record\nargv=0\nend\nrecord\nargv=0\n", false, 1},
    {"FewerArgsThanCounted", "record\nargv=2\narg[0]=x\nend\n", false, 0},
    {"ArgOutOfOrder", "record\nargv=1\narg[1]=x\nend\n", false, 0},
    {"BadCount", "record\nargv=-1\nend\n", false, 0},
    {"UnknownKey", "record\nargv=0\nwho=me\nend\n", false, 0},
    {"NoStart", "argv=0\nend\n", false, 0},
};

INSTANTIATE_TEST_SUITE_P(Texts, PlatformProcessStandinRecord, ::testing::ValuesIn(recordTexts),
                         [](const auto& info) { return std::string(info.param.name); });

// After the C++ escapes, the text holds C:\\X and a\nb\rc with real backslashes, which the parser
// turns into one backslash, a line feed and a carriage return. An empty beginlibpath is a value,
// whereas an endlibpath that does not appear has none.
TEST(PlatformProcessStandinRecordValues, UnescapesValues) {
    std::vector<testsupport::StandinRecord> recs = testsupport::parseStandinRecords(
        "record\nprogram=C:\\\\X\nargv=1\narg[0]=a\\nb\\rc\nbeginlibpath=\nend\n");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].program, "C:\\X");
    EXPECT_EQ(recs[0].args, std::vector<std::string>{"a\nb\rc"});
    EXPECT_EQ(recs[0].beginLibpath, std::optional<std::string>(""));
    EXPECT_FALSE(recs[0].endLibpath.has_value());
}

} // namespace
