// The installer's launch: the library path, the argument string, the session record, the
// termination queue and the wait, and the start failures.
#include <gtest/gtest.h>

#include "tests/stub/driver_fixture.h"

namespace {

using recplat::callsOf;
using recplat::script;
using recplat::sessions;
using stubtest::StubDriverTest;

TEST_F(StubDriverTest, StubLaunchFillsTheSessionRecordAndWaitsOnTheQueue) {
    ASSERT_EQ(launchInstaller("C:\\TOOLS\\INST", 0, 9, 16, false), 1);
    // callsOf keeps the order of the calls, so this also fixes the sequence: the queue exists
    // before the session that names it starts, and it is closed after the read. The read's pid
    // 4242 is not the 99 that the DosStartSession double hands out for the new process. wait=0
    // asks the system to block until an element arrives.
    EXPECT_EQ(callsOf({"DosSetExtLIBPATH", "DosCreateQueue", "DosOpenQueue", "DosReadQueue",
                       "DosCloseQueue", "DosStartSession"}),
              (std::vector<std::string>{
                  "DosSetExtLIBPATH C:\\TOOLS\\INST flags=1",
                  "DosCreateQueue priority=4 \\queues\\tamsel_stub.que",
                  "DosOpenQueue hq=0x91 \\queues\\tamsel_stub.que",
                  "DosStartSession C:\\TOOLS\\INST\\TAMSEL.EXE",
                  "DosReadQueue hq=0x91 pid=4242 element=0 wait=0 sem=0",
                  "DosCloseQueue hq=0x91",
              }));
    ASSERT_EQ(sessions().size(), 1u);
    const recplat::SessionRecord& s = sessions()[0];
    EXPECT_EQ(s.length, 60);
    EXPECT_EQ(s.related, SSF_RELATED_CHILD);
    EXPECT_EQ(s.fgBg, SSF_FGBG_BACK);
    EXPECT_EQ(s.traceOpt, SSF_TRACEOPT_NONE);
    EXPECT_EQ(s.pgmName, "C:\\TOOLS\\INST\\TAMSEL.EXE");
    EXPECT_EQ(s.pgmTitle, s.pgmName);
    // This must be the name given to DosCreateQueue, or the end of the session would be reported
    // to a queue nobody reads.
    EXPECT_EQ(s.termQ, std::optional<std::string>("\\queues\\tamsel_stub.que"));
    EXPECT_TRUE(s.environmentNull);
    EXPECT_EQ(s.inheritOpt, SSF_INHERTOPT_PARENT);
    EXPECT_EQ(s.sessionType, SSF_TYPE_DEFAULT);
    EXPECT_TRUE(s.iconFileNull);
    EXPECT_EQ(s.pgmHandle, 0u);
    EXPECT_EQ(s.pgmControl, SSF_CONTROL_VISIBLE);
    // The five numbers are compared as one vector, so a failure prints them all together. The last
    // is the reserved field, which has to be zero.
    EXPECT_EQ(std::vector<int>({s.initX, s.initY, s.initWidth, s.initHeight, s.reserved}),
              std::vector<int>({30, 40, 200, 140, 0}));
    EXPECT_TRUE(s.objectBufferSet);
    EXPECT_EQ(s.objectBuffLen, 260u);
}

// One command line to build. The label becomes the test's name, so it must be unique and hold just
// letters, digits and underscores.
struct ArgumentCase {
    const char* label;
    const char* stub;
    std::optional<std::string> installed; // the profile's directory, when it names one
    int minor, revision;
    bool unpacked;
    const char* expected;
};

// gtest finds this by the argument's type and prints the label instead of a dump of the struct's
// bytes.
void PrintTo(const ArgumentCase& c, std::ostream* os) {
    *os << c.label;
}

class StubLaunchArguments : public StubDriverTest,
                            public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(StubLaunchArguments, BuildsTheCommandLine) {
    const ArgumentCase& c = GetParam();
    std::strcpy(stubPath, c.stub);
    // The profile entry alone is not enough: the lookup accepts a path that the disk reports as a
    // directory, so both answers are scripted.
    if (c.installed) {
        script().profilePath = *c.installed;
        script().pathAttributes[*c.installed] = FILE_DIRECTORY;
    }
    ASSERT_EQ(launchInstaller("C:\\TEMP", 0, c.minor, c.revision, c.unpacked), 1);
    ASSERT_EQ(sessions().size(), 1u);
    EXPECT_EQ(sessions()[0].pgmInputs, c.expected);
}

// Version 9.14 gets the options and 9.13 gets just the package path, even when it was unpacked and
// a directory is installed. -S follows the unpacked flag and -d the profile. A blank or tab puts
// the package path in quotes, while the directory after -d stays bare, as InstalledWithBlank
// shows. In QuoteAfterBackslashes the two backslashes before the quote become four, and a fifth
// escapes the quote. The two trailing backslashes become four so that the closing quote is not
// escaped. An empty path still yields a pair of quotes, which keeps the argument in place.
INSTANTIATE_TEST_SUITE_P(
    Cases, StubLaunchArguments,
    ::testing::Values(ArgumentCase{"Installed", "C:\\DOWNLOADS\\PKG.EXE", "C:\\TOOLS\\INST", 9, 16,
                                   false, "-I -dC:\\TOOLS\\INST C:\\DOWNLOADS\\PKG.EXE"},
                      ArgumentCase{"UnpackedQuoted", "C:\\MY FILES\\PKG.EXE", std::nullopt, 9, 16,
                                   true, "-I -S \"C:\\MY FILES\\PKG.EXE\""},
                      ArgumentCase{"UnpackedWithInstalled", "C:\\DOWNLOADS\\PKG.EXE",
                                   "C:\\TOOLS\\INST", 9, 14, true,
                                   "-I -S -dC:\\TOOLS\\INST C:\\DOWNLOADS\\PKG.EXE"},
                      ArgumentCase{"InstalledWithBlank", "C:\\PKG.EXE", "C:\\MY TOOLS", 9, 16,
                                   false, "-I -dC:\\MY TOOLS C:\\PKG.EXE"},
                      ArgumentCase{"OldVersionNoOptions", "C:\\MY FILES\\PKG.EXE",
                                   "C:\\TOOLS\\INST", 9, 13, true, "\"C:\\MY FILES\\PKG.EXE\""},
                      // A double quote is escaped, with the backslashes before it doubled; other
                      // backslashes stay single.
                      ArgumentCase{"QuoteInName", "C:\\DL\\PKG\" -dEVIL \"X.EXE", std::nullopt, 9,
                                   16, true, "-I -S \"C:\\DL\\PKG\\\" -dEVIL \\\"X.EXE\""},
                      ArgumentCase{"QuoteAfterBackslashes", "C:\\DL\\\\\"P.EXE", std::nullopt, 9,
                                   16, false, "-I \"C:\\DL\\\\\\\\\\\"P.EXE\""},
                      ArgumentCase{"TabInName", "C:\\DL\\P\tQ.EXE", std::nullopt, 9, 16, false,
                                   "-I \"C:\\DL\\P\tQ.EXE\""},
                      ArgumentCase{"TrailingBackslashesBeforeTheClosingQuote", "C:\\MY DIR\\\\",
                                   std::nullopt, 9, 16, false, "-I \"C:\\MY DIR\\\\\\\\\""},
                      ArgumentCase{"EmptyPath", "", std::nullopt, 9, 16, false, "-I \"\""}),
    [](const auto& info) { return std::string(info.param.label); });

// The results of the three calls that can fail, in the order they are made, and the calls that
// must then be seen.
struct FailureCase {
    const char* label;
    APIRET createRc, openRc, startRc;
    std::vector<std::string> expected;
    const char* cause; // the second line of the message
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.label;
}

class StubLaunchFailure : public StubDriverTest,
                          public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StubLaunchFailure, ReportsTheProgramAndDoesNotWait) {
    // The double reads these results when the call comes, so they have to be set before the
    // launch.
    script().createQueueRc = GetParam().createRc;
    script().openQueueRc = GetParam().openRc;
    script().startRc = GetParam().startRc;
    // The directory ends in a backslash here, yet the message must show a single one before the
    // program's name.
    EXPECT_EQ(launchInstaller("C:\\TEMP\\", 0, 9, 16, true), 0);
    EXPECT_EQ(std::string(errorMessage),
              std::string("Can't start Tamsel:\nC:\\TEMP\\TAMSEL.EXE\n") + GetParam().cause);
    // DosReadQueue is in the filter although no case expects it. That is how the test proves that
    // a failed start does not wait.
    EXPECT_EQ(callsOf({"DosCreateQueue", "DosOpenQueue", "DosReadQueue", "DosCloseQueue",
                       "DosStartSession"}),
              GetParam().expected);
}

// When DosCreateQueue fails there is no handle, so no close is expected. In the other two cases
// the queue was already created and must be closed, or the next launch would find its name taken.
// Error 343 in the second message is the scripted ERROR_QUE_NAME_NOT_EXIST, printed as a number
// because it has no wording of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, StubLaunchFailure,
    ::testing::Values(
        FailureCase{"QueueTaken",
                    ERROR_QUE_DUPLICATE,
                    0,
                    0,
                    {"DosCreateQueue priority=4 \\queues\\tamsel_stub.que"},
                    "Another Tamsel started by a package of yours is still running; start this "
                    "one when it has ended."},
        FailureCase{"QueueNotOpened",
                    0,
                    ERROR_QUE_NAME_NOT_EXIST,
                    0,
                    {"DosCreateQueue priority=4 \\queues\\tamsel_stub.que",
                     "DosOpenQueue hq=0x91 \\queues\\tamsel_stub.que", "DosCloseQueue hq=0x91"},
                    "The system refused to start it (error 343)."},
        FailureCase{"StartFails",
                    0,
                    0,
                    ERROR_FILE_NOT_FOUND,
                    {"DosCreateQueue priority=4 \\queues\\tamsel_stub.que",
                     "DosOpenQueue hq=0x91 \\queues\\tamsel_stub.que",
                     "DosStartSession C:\\TEMP\\TAMSEL.EXE", "DosCloseQueue hq=0x91"},
                    "The program is not there."}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(StubDriverTest, StubLaunchRefusesACommandLineThatDoesNotFit) {
    // The stub path has 3 + 200 + 1 + 50 = 254 characters, and its blank brings two quotes. The
    // directory has 258. With the options -I, -S and -d the line comes to 8 + 258 + 1 + 256 = 523
    // characters, so it is the sum that is refused.
    std::string longStub = "C:\\" + std::string(200, 'S') + " " + std::string(50, 'S');
    std::string longInstalled = "C:\\" + std::string(255, 'I');
    std::strcpy(stubPath, longStub.c_str());
    script().profilePath = longInstalled;
    script().pathAttributes[longInstalled] = FILE_DIRECTORY;
    EXPECT_EQ(launchInstaller("C:\\TEMP", 0, 9, 16, true), 0);
    EXPECT_STREQ(errorMessage,
                 "Can't start Tamsel:\nC:\\TEMP\\TAMSEL.EXE\nIts command line would be too long.");
    // The length is tested before any queue is created, so nothing has to be undone.
    EXPECT_TRUE(callsOf({"DosCreateQueue", "DosOpenQueue", "DosReadQueue", "DosCloseQueue",
                         "DosStartSession"})
                    .empty());
}

class StubLaunchRefusedProfile : public StubDriverTest,
                                 public ::testing::WithParamInterface<const char*> {};

// The directory follows -d without quotes, so a quote or tab in it would change how the line
// splits into arguments. The launch is refused instead of going on without the directory.
TEST_P(StubLaunchRefusedProfile, ADirectoryWithAQuoteOrTabIsNotPassedOn) {
    const std::string installed = GetParam();
    script().profilePath = installed;
    script().pathAttributes[installed] = FILE_DIRECTORY;
    EXPECT_EQ(launchInstaller("C:\\TEMP", 0, 9, 16, true), 0);
    EXPECT_EQ(std::string(errorMessage),
              "Can't start Tamsel:\nC:\\TEMP\\TAMSEL.EXE\nThe Tamsel directory named by the user "
              "profile holds a double quote or a tab: " +
                  installed);
    EXPECT_TRUE(sessions().empty());
    // The refusal comes before the queue is made as well as before the session starts.
    EXPECT_TRUE(callsOf({"DosCreateQueue", "DosStartSession"}).empty());
}

INSTANTIATE_TEST_SUITE_P(Values, StubLaunchRefusedProfile,
                         ::testing::Values("C:\\TOOLS\" -dEVIL \"X", "C:\\TOOLS\tX"));

TEST_F(StubDriverTest, StubStartSessionWithoutWaitUsesNoQueue) {
    ULONG session = 0;
    PID pid = 0;
    EXPECT_EQ(startInstallerSession("C:\\X.EXE", "", true, 0, false, &session, &pid), NO_ERROR);
    EXPECT_EQ(callsOf({"DosCreateQueue", "DosOpenQueue", "DosReadQueue", "DosCloseQueue"}),
              std::vector<std::string>{});
    ASSERT_EQ(sessions().size(), 1u);
    // A null TermQ is kept as an empty optional, which differs from a queue with an empty name.
    EXPECT_EQ(sessions()[0].termQ, std::nullopt);
    EXPECT_EQ(sessions()[0].fgBg, SSF_FGBG_FORE);
    // 7 and 99 are the fixed ids the DosStartSession double writes on success, so this shows that
    // both reach the caller.
    EXPECT_EQ(session, 7u);
    EXPECT_EQ(pid, 99u);
}

} // namespace
