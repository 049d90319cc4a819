#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/process/process_fixture.h"

using processtest::ProcessTest;
using processtest::TERM_QUEUE;

namespace {

// The argument string as the stub builds it, and the argv that the program must receive.
struct SplitCase {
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
    ASSERT_EQ(processtest::readEnd(hq).rc, NO_ERROR);
    DosCloseQueue(hq);
    std::vector<testsupport::StandinRecord> recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].args, GetParam().args);
}

class PlatformProcessNullArguments : public ProcessTest {};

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
    {"NoShell", "$HOME;ls 'x y' *", {"$HOME;ls", "'x", "y'", "*"}},
};

INSTANTIATE_TEST_SUITE_P(Lines, PlatformProcessArguments, ::testing::ValuesIn(splitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformProcessNullArguments, GiveNoArguments) {
    HQUEUE hq = processtest::createTermQueue();
    ASSERT_EQ(processtest::startSession(os2Program(), nullptr, TERM_QUEUE).rc, NO_ERROR);
    ASSERT_EQ(processtest::readEnd(hq).rc, NO_ERROR);
    DosCloseQueue(hq);
    std::vector<testsupport::StandinRecord> recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_TRUE(recs[0].args.empty());
}

} // namespace
