#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/hostops.h"
#include "tests/platform/process/process_fixture.h"

namespace fs = std::filesystem;
using processtest::ProcessTest;
using processtest::TERM_QUEUE;

namespace {

// Each case prepares a program (returning its path) that cannot start; whatever it is, nothing
// may run: neither the stand-in nor the script writes its record.
struct StartFailure {
    const char* name;
    // Runs inside the test and may change OS2_LX_LOADER as well as files, so the caller must
    // restore that variable.
    std::function<std::string(const ProcessTest&)> prepare;
    APIRET rc;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const StartFailure& c, std::ostream* os) {
    *os << c.name;
}

class PlatformProcessStartFailure : public ProcessTest,
                                    public ::testing::WithParamInterface<StartFailure> {};

// A script that would leave a record when it ran, with the given "#!" line.
std::string recordingScript(const ProcessTest& t, const std::string& interpreter) {
    // The first call makes an executable file, the second replaces its text so that the "#!" line
    // is the caller's. InterpreterMissing needs the file to stay executable, or it would be
    // refused for its permissions before any exec.
    std::string p = t.script("prog.sh", "echo ran >> '" + t.recordPath() + "'\n");
    t.box().write("prog.sh", interpreter + "\necho ran >> '" + t.recordPath() + "'\n");
    return p;
}

const StartFailure startFailures[] = {
    {"LoaderUnset",
     [](const ProcessTest& t) {
         // Changes the real environment of the test process; restoreLoader in the test body undoes
         // it.
         unsetenv("OS2_LX_LOADER");
         return t.os2Program();
     },
     ERROR_BAD_EXE_FORMAT},
    {"LoaderMissing",
     [](const ProcessTest& t) {
         const testsupport::Sandbox& sb = t.box();
         setenv("OS2_LX_LOADER", (sb / "no-loader").c_str(), 1);
         return t.os2Program();
     },
     ERROR_BAD_EXE_FORMAT},
    {"LoaderNotExecutable",
     [](const ProcessTest& t) {
         const testsupport::Sandbox& sb = t.box();
         fs::path copy = sb / "loader";
         fs::copy_file(STANDIN_PATH, copy);
         // copy_file takes the permissions along, so the execute bits have to be removed here. The
         // mode becomes 0600.
         fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
         setenv("OS2_LX_LOADER", copy.c_str(), 1);
         return t.os2Program();
     },
     ERROR_BAD_EXE_FORMAT},
    {"ProgramMissing",
     [](const ProcessTest& t) {
         const testsupport::Sandbox& sb = t.box();
         // The directory exists and only the file is absent, which gives a different code from the
         // next case, where the directory is absent too.
         return (sb / "TAMSEL.EXE").string();
     },
     ERROR_FILE_NOT_FOUND},
    {"DirectoryMissing",
     [](const ProcessTest& t) {
         const testsupport::Sandbox& sb = t.box();
         return (sb / "nodir" / "TAMSEL.EXE").string();
     },
     ERROR_PATH_NOT_FOUND},
    {"ProgramIsADirectory",
     [](const ProcessTest& t) {
         const testsupport::Sandbox& sb = t.box();
         fs::create_directories(sb / "TAMSEL.EXE");
         return (sb / "TAMSEL.EXE").string();
     },
     ERROR_ACCESS_DENIED},
    {"ScriptNotExecutable",
     [](const ProcessTest& t) {
         std::string p = recordingScript(t, "#!/bin/sh");
         fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
         return p;
     },
     ERROR_ACCESS_DENIED},
    // The exec itself fails in the child: the code must still come back from the start.
    {"InterpreterMissing",
     [](const ProcessTest& t) {
         const testsupport::Sandbox& sb = t.box();
         return recordingScript(t, "#!" + (sb / "no-shell").string());
     },
     ERROR_FILE_NOT_FOUND},
    {"UnknownFormat",
     [](const ProcessTest& t) {
         const testsupport::Sandbox& sb = t.box();
         // Begins with neither "LX" nor "#!", so it is no kind of program that these tests can
         // start.
         return sb.write("DATA.BIN", "PK\3\4 some archive").string();
     },
     ERROR_INVALID_EXE_SIGNATURE},
    {"EmptyFile",
     [](const ProcessTest& t) {
         const testsupport::Sandbox& sb = t.box();
         return sb.write("EMPTY.EXE", "").string();
     },
     ERROR_INVALID_EXE_SIGNATURE},
    // Programs that others could change are not started.
    {"ProgramWritableByAll",
     [](const ProcessTest& t) {
         std::string p = t.os2Program();
         // Mode 0777 on an otherwise good program with a working loader, so the permissions alone
         // must cause the refusal.
         fs::permissions(p, fs::perms::all);
         return p;
     },
     ERROR_ACCESS_DENIED},
    {"ProgramInAWorldWritableDirectory",
     [](const ProcessTest& t) {
         std::string p = t.os2Program();
         // The program lies in inst/, so this opens that subdirectory and not the sandbox itself.
         // The file's own mode is left as it was.
         fs::permissions(fs::path(p).parent_path(), fs::perms::all);
         return p;
     },
     ERROR_ACCESS_DENIED},
    {"ScriptInAWorldWritableDirectory",
     [](const ProcessTest& t) {
         std::string p = recordingScript(t, "#!/bin/sh");
         fs::create_directories(fs::path(p).parent_path() / "open");
         fs::permissions(fs::path(p).parent_path() / "open", fs::perms::all);
         // A rename keeps the script's mode, so only its new directory differs from a script that
         // may run. From here on p names a path that is gone; just its parent is still used.
         fs::rename(p, fs::path(p).parent_path() / "open" / "prog.sh");
         return (fs::path(p).parent_path() / "open" / "prog.sh").string();
     },
     ERROR_ACCESS_DENIED},
};

TEST_P(PlatformProcessStartFailure, FailsAndRunsNothing) {
    // Must come before prepare: it remembers the loader setting that a case may then change with
    // setenv or unsetenv, and puts it back when the test ends.
    testsupport::ScopedEnv restoreLoader("OS2_LX_LOADER", STANDIN_PATH);
    std::string prog = GetParam().prepare(*this);
    // The queue has to exist before the start, since an unknown termination queue is an error of
    // its own and would hide the expected one.
    HQUEUE hq = processtest::createTermQueue();
    processtest::Started s = processtest::startSession(prog, "-I x", TERM_QUEUE);
    EXPECT_EQ(s.rc, GetParam().rc) << os2ErrorName(s.rc);
    EXPECT_EQ(processtest::readEnd(hq, DCWW_NOWAIT).rc, ERROR_QUE_EMPTY);
    // A waiting read must also return at once: a failed start may not leave a session behind that
    // the queue still expects to end.
    EXPECT_EQ(processtest::readEnd(hq, DCWW_WAIT).rc, ERROR_QUE_EMPTY);
    DosCloseQueue(hq);
    EXPECT_FALSE(fs::exists(sandbox / "record.txt"));
}

// The name field becomes the last part of the test's name, so it must be unique in its table and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Programs, PlatformProcessStartFailure, ::testing::ValuesIn(startFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The loader is a program that the session starts: one that others could change is not run,
// and the failure says so of the loader, not of the OS/2 program.
struct LoaderCase {
    const char* name;
    // Mode of the directory that holds the loader; the loader itself is 0755 in both cases.
    mode_t dirMode;
    bool strangers; // the loader belongs to another user, else to the user
};
void PrintTo(const LoaderCase& c, std::ostream* os) {
    *os << c.name;
}

class PlatformProcessLoaderRule : public ProcessTest,
                                  public ::testing::WithParamInterface<LoaderCase> {};

TEST_P(PlatformProcessLoaderRule, ALoaderThatOthersCouldChangeIsNotStarted) {
    const LoaderCase& c = GetParam();
    if (c.strangers && ::geteuid() != 0) {
        GTEST_SKIP() << "a file of another user can only be made as root";
    }
    const fs::path dir = sandbox / "shared";
    fs::create_directories(dir);
    const fs::path copy = dir / "loader";
    fs::copy_file(STANDIN_PATH, copy);
    // In a sticky directory (01777) other users cannot replace a file they don't own, but its
    // owner still can. That case therefore gives the loader to another user, while the 0777 case
    // keeps it the user's own.
    const uid_t owner = c.strangers ? 65533 : ::geteuid();
    ASSERT_EQ(::chown(copy.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
    // chmod is not subject to the umask, unlike the creation of the directory: with a umask of 022
    // a requested 0777 would end up as 0755 and the case would test nothing.
    ASSERT_EQ(::chmod(dir.c_str(), c.dirMode), 0);
    // Hides the fixture's member of the same name and is destroyed before it, so the two restore
    // the variable in the right order.
    testsupport::ScopedEnv loader("OS2_LX_LOADER", copy.c_str());

    processtest::Started s = processtest::startSession(os2Program(), "-I x", nullptr);
    EXPECT_EQ(s.rc, ERROR_BAD_EXE_FORMAT) << os2ErrorName(s.rc);
    char text[512];
    // The code alone is the same as for a bad program, so the text has to show that the loader is
    // at fault, and name its path.
    ASSERT_EQ(HostDescribeStartFailure(s.rc, text, sizeof text), NO_ERROR);
    EXPECT_NE(std::string(text).find("OS2_LX_LOADER names " + copy.string() +
                                     ", which is no regular file or which others could change"),
              std::string::npos)
        << text;
    EXPECT_FALSE(fs::exists(sandbox / "record.txt"));
    ::chmod(dir.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Loaders, PlatformProcessLoaderRule,
                         ::testing::Values(LoaderCase{"InAWorldWritableDirectory", 0777, false},
                                           LoaderCase{"AnotherUsersInAStickyDirectory", 01777,
                                                      true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Records that are refused before anything is looked at.
struct BadRecord {
    const char* name;
    // Gets a record that is otherwise valid and breaks one field, so the code can be traced to
    // that field.
    std::function<void(STARTDATA&)> spoil;
    APIRET rc;
};

void PrintTo(const BadRecord& c, std::ostream* os) {
    *os << c.name;
}

class PlatformProcessBadRecord : public ProcessTest,
                                 public ::testing::WithParamInterface<BadRecord> {};

// startData makes records of 60 bytes; lengths 0, 50 and 61 check that neither a shorter nor a
// slightly longer one is taken.
const BadRecord badRecords[] = {
    {"LengthZero", [](STARTDATA& sd) { sd.Length = 0; }, ERROR_INVALID_PARAMETER},
    {"LengthShort", [](STARTDATA& sd) { sd.Length = 50; }, ERROR_INVALID_PARAMETER},
    {"LengthLong", [](STARTDATA& sd) { sd.Length = 61; }, ERROR_INVALID_PARAMETER},
    {"NoProgram", [](STARTDATA& sd) { sd.PgmName = nullptr; }, ERROR_INVALID_PARAMETER},
    {"BadRelated", [](STARTDATA& sd) { sd.Related = 2; }, ERROR_INVALID_PARAMETER},
    {"OwnEnvironment",
     [](STARTDATA& sd) {
         // Static because the record keeps the pointer after the lambda returns. The written zero
         // and the literal's own end the block with two zero bytes.
         static char env[] = "A=1\0";
         sd.Environment = reinterpret_cast<PBYTE>(env);
     },
     ERROR_NOT_SUPPORTED},
    {"UnknownQueue",
     [](STARTDATA& sd) {
         static char other[] = "\\queues\\other.que";
         sd.TermQ = reinterpret_cast<PBYTE>(other);
     },
     ERROR_QUE_NAME_NOT_EXIST},
    {"MalformedQueue",
     [](STARTDATA& sd) {
         static char bad[] = "tamsel_stub.que";
         sd.TermQ = reinterpret_cast<PBYTE>(bad);
     },
     ERROR_QUE_NAME_NOT_EXIST},
};

TEST_P(PlatformProcessBadRecord, IsRefusedAndRunsNothing) {
    std::string prog = os2Program();
    HQUEUE hq = processtest::createTermQueue();
    STARTDATA sd = processtest::startData(prog.c_str(), "", TERM_QUEUE);
    GetParam().spoil(sd);
    // Marker values instead of zero, so that a refused start that writes to its outputs is
    // noticed. This is why DosStartSession is called directly here and not through startSession.
    ULONG session = 0xAAAA;
    PID pid = 0xBBBB;
    EXPECT_EQ(DosStartSession(&sd, &session, &pid), GetParam().rc);
    EXPECT_EQ(session, 0xAAAAu);
    EXPECT_EQ(pid, 0xBBBBu);
    EXPECT_EQ(processtest::readEnd(hq, DCWW_WAIT).rc, ERROR_QUE_EMPTY);
    DosCloseQueue(hq);
    EXPECT_FALSE(fs::exists(sandbox / "record.txt"));
}

INSTANTIATE_TEST_SUITE_P(Fields, PlatformProcessBadRecord, ::testing::ValuesIn(badRecords),
                         [](const auto& info) { return std::string(info.param.name); });

// Needs no sandbox or queue. The record is well formed, so in the second and third calls the null
// output pointer is the only reason to refuse.
TEST(PlatformProcessBadCall, NullPointersAreRefused) {
    STARTDATA sd = processtest::startData("/bin/true", "", nullptr);
    ULONG session = 0;
    PID pid = 0;
    EXPECT_EQ(DosStartSession(nullptr, &session, &pid), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosStartSession(&sd, nullptr, &pid), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosStartSession(&sd, &session, nullptr), ERROR_INVALID_PARAMETER);
}

} // namespace
