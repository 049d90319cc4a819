// The POSIX backend's queue details: the per-user directory of lock files that claims a queue
// name (flock), its locations and the modes and owners that make one usable, and the
// descriptors that reach a session (/proc).
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/hostops.h"
#include "tests/platform/process/process_fixture.h"

namespace fs = std::filesystem;
using processtest::ProcessTest;
using processtest::TERM_QUEUE;

namespace {

// Creates the termination queue through DosCreateQueue against lock directories prepared in the
// sandbox, then checks the return code, the mode of the directory and where the lock file lies.
// The parameterized fixtures run a table of cases, whose prepare function puts the file system or
// the environment into one state before the create. The location fixture points the environment
// into the sandbox, and the no-place fixture builds on it to check the text that describes a
// failure. The descriptor tests start shell scripts as sessions that list their own /proc entries
// into a file, which is read once the queue has reported their end.
class PlatformProcessQueue : public ProcessTest {};
class PlatformProcessSession : public ProcessTest {};

struct DirCase {
    const char* name;
    void (*prepare)(const fs::path& dir);
};

// googletest finds this by argument-dependent lookup; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const DirCase& c, std::ostream* os) {
    *os << c.name;
}

class PlatformProcessQueueDir : public ProcessTest,
                                public ::testing::WithParamInterface<DirCase> {};

TEST_P(PlatformProcessQueueDir, UnsafeLockDirectoryIsRefused) {
    fs::path dir = sandbox / "locks";
    GetParam().prepare(dir);
    testsupport::ScopedEnv env("OS2_QUEUE_DIR", dir.c_str());
    HQUEUE hq = 0;
    EXPECT_EQ(DosCreateQueue(&hq, QUE_FIFO, TERM_QUEUE), ERROR_ACCESS_DENIED);
}

const DirCase dirCases[] = {
    {"WorldWritable",
     [](const fs::path& dir) {
         fs::create_directories(dir);
         // Set explicitly, because the umask takes bits away from what create_directories makes.
         fs::permissions(dir, fs::perms::all);
     }},
    {"Symlink",
     [](const fs::path& dir) {
         fs::create_directories(dir.parent_path() / "real");
         // The target is a private directory of the user, so the link itself is the only thing
         // left to refuse.
         fs::permissions(dir.parent_path() / "real", fs::perms::owner_all);
         fs::create_directory_symlink(dir.parent_path() / "real", dir);
     }},
    {"NotADirectory",
     [](const fs::path& dir) {
         fs::create_directories(dir.parent_path());
         // The temporary stream is closed at the end of the statement, so the file is complete
         // before the create looks at it.
         std::ofstream(dir.string()) << "x";
     }},
};

// The generator makes the case name the end of the test name, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Dirs, PlatformProcessQueueDir, ::testing::ValuesIn(dirCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformProcessQueue, LockDirectoryIsCreatedPrivate) {
    HQUEUE hq = processtest::createTermQueue();
    struct stat st;
    // lstat does not follow links, so a symlink to a directory would fail the S_ISDIR check below.
    ASSERT_EQ(lstat((sandbox / "queues").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    DosCloseQueue(hq);
    EXPECT_TRUE(fs::is_empty(sandbox / "queues")) << "close leaves the lock file behind";
}

// Without OS2_QUEUE_DIR: $XDG_RUNTIME_DIR/os2stub-queues, else $HOME/.os2stub/queues, each
// passed over unless it is a private directory of the user.
class PlatformProcessQueueLocation : public ProcessTest {
  protected:
    fs::path runtime() const { return sandbox / "run"; }
    fs::path home() const { return sandbox / "home"; }
    // Where the lock file of the termination queue lies while the queue is held, or "".
    std::string heldIn() {
        HQUEUE hq = 0;
        if (DosCreateQueue(&hq, QUE_FIFO, TERM_QUEUE) != NO_ERROR) {
            return "";
        }
        std::string where;
        for (const fs::path& dir : {runtime() / "os2stub-queues", home() / ".os2stub" / "queues"}) {
            // With an error code, exists reports a place that cannot be examined as absent instead
            // of throwing out of the test.
            std::error_code ec;
            if (fs::exists(dir / "q_TAMSEL_STUB.QUE", ec)) {
                where = dir.string();
            }
        }
        // Only after the search: closing removes the lock file.
        DosCloseQueue(hq);
        return where;
    }
    void requireRoot() {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "a directory of another user can only be made as root";
        }
    }
    // These members are initialized after the base class that provides sandbox and before the test
    // body runs. They only set names: neither run nor home exists until a test makes it.
    testsupport::ScopedEnv noExplicit{"OS2_QUEUE_DIR", nullptr};
    testsupport::ScopedEnv runtimeDir{"XDG_RUNTIME_DIR", (sandbox / "run").c_str()};
    testsupport::ScopedEnv homeDir{"HOME", (sandbox / "home").c_str()};
};

TEST_F(PlatformProcessQueueLocation, TheRuntimeDirectoryComesFirst) {
    // Only the parent is made here; the create has to add os2stub-queues itself.
    fs::create_directories(runtime());
    EXPECT_EQ(heldIn(), (runtime() / "os2stub-queues").string());
}

TEST_F(PlatformProcessQueueLocation, WithoutARuntimeDirectoryTheHomeDirectoryIsUsed) {
    // Overrides the value the fixture set for this test.
    testsupport::ScopedEnv unset("XDG_RUNTIME_DIR", nullptr);
    fs::create_directories(home());
    EXPECT_EQ(heldIn(), (home() / ".os2stub" / "queues").string());
    struct stat st;
    ASSERT_EQ(::lstat((home() / ".os2stub" / "queues").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PlatformProcessQueueLocation, ASquattedRuntimeLocationIsPassedOver) {
    requireRoot();
    // A shared runtime directory where another user made the name first.
    fs::create_directories(runtime() / "os2stub-queues");
    ASSERT_EQ(::chmod(runtime().c_str(), 01777), 0);
    // With mode 0700 the directory looks private, so after the chown below its owner is the only
    // reason to pass it over.
    ASSERT_EQ(::chmod((runtime() / "os2stub-queues").c_str(), 0700), 0);
    ASSERT_EQ(::chown((runtime() / "os2stub-queues").c_str(), 65534, 65534), 0);
    fs::create_directories(home());
    EXPECT_EQ(heldIn(), (home() / ".os2stub" / "queues").string());
}

TEST_F(PlatformProcessQueueLocation, ALocationThatIsNotPrivateIsPassedOver) {
    fs::create_directories(runtime() / "os2stub-queues");
    // Others may only read and search here, not write, and that is already enough: 0755 is passed
    // over because the mode is not 0700.
    ASSERT_EQ(::chmod((runtime() / "os2stub-queues").c_str(), 0755), 0);
    fs::create_directories(home());
    EXPECT_EQ(heldIn(), (home() / ".os2stub" / "queues").string());
}

TEST_F(PlatformProcessQueueLocation, NoUsableLocationFailsTheCreate) {
    fs::create_directories(runtime());
    // Blocks the first place with a link, though it leads to an existing directory.
    fs::create_directory_symlink(sandbox.path(), runtime() / "os2stub-queues");
    fs::create_directories(home());
    // Blocks the second place: with a plain file named .os2stub, no queues directory can be made
    // below it.
    std::ofstream((home() / ".os2stub").string()) << "not a directory";
    HQUEUE hq = 0;
    EXPECT_EQ(DosCreateQueue(&hq, QUE_FIFO, TERM_QUEUE), ERROR_ACCESS_DENIED);
}

// A queue that cannot be made names each place tried, why it failed and what the user can set,
// not the program; the next create starts without that cause.
struct NoPlaceCase {
    const char* name;
    // Runs in the test process after the fixture has set its variables, so a case may also change
    // the environment.
    void (*prepare)(const fs::path& sandbox);
    std::vector<std::string> named; // in the description
};
void PrintTo(const NoPlaceCase& c, std::ostream* os) {
    *os << c.name;
}

class PlatformProcessQueueNoPlace : public PlatformProcessQueueLocation,
                                    public ::testing::WithParamInterface<NoPlaceCase> {};

TEST_P(PlatformProcessQueueNoPlace, NamesThePlaceAndWhatToSet) {
    GetParam().prepare(sandbox.path());
    HQUEUE hq = 0;
    ASSERT_EQ(DosCreateQueue(&hq, QUE_FIFO, TERM_QUEUE), ERROR_ACCESS_DENIED);
    char text[512];
    ASSERT_EQ(HostDescribeStartFailure(ERROR_ACCESS_DENIED, text, sizeof text), NO_ERROR);
    for (const std::string& part : GetParam().named) {
        EXPECT_NE(std::string(text).find(part), std::string::npos) << part << " in: " << text;
    }
    EXPECT_EQ(std::string(text).find("The program may not be started"), std::string::npos);

    // Names a directory that does not exist yet, so this create has a place it can make for
    // itself.
    testsupport::ScopedEnv usable("OS2_QUEUE_DIR", (sandbox / "usable").c_str());
    ASSERT_EQ(DosCreateQueue(&hq, QUE_FIFO, TERM_QUEUE), NO_ERROR);
    DosCloseQueue(hq);
    // The same error code as before is passed, so only what the last create left behind can make
    // the text differ.
    ASSERT_EQ(HostDescribeStartFailure(ERROR_ACCESS_DENIED, text, sizeof text), NO_ERROR);
    EXPECT_EQ(std::string(text).find("queue"), std::string::npos) << text;
}

const NoPlaceCase noPlaceCases[] = {
    {"NoHomeAndNoRuntimeDirectory",
     [](const fs::path&) {
         unsetenv("XDG_RUNTIME_DIR");
         // The expected text names .os2stub, the first directory below the home: a missing home is
         // not made, so that step fails.
         setenv("HOME", "/nonexistent", 1);
     },
     {"/nonexistent/.os2stub: No such file or directory", "XDG_RUNTIME_DIR", "OS2_QUEUE_DIR"}},
    {"NeitherPlaceIsPrivate",
     [](const fs::path& sb) {
         fs::create_directories(sb / "run" / "os2stub-queues");
         // Both leaf directories get their modes by chmod afterwards, since the umask would
         // otherwise decide them. Group access alone, 0750, is enough for refusal.
         fs::create_directories(sb / "home" / ".os2stub" / "queues");
         ::chmod((sb / "run" / "os2stub-queues").c_str(), 0755);
         ::chmod((sb / "home" / ".os2stub" / "queues").c_str(), 0750);
     },
     {"os2stub-queues: mode 0755, not 0700", "queues: mode 0750, not 0700", "XDG_RUNTIME_DIR"}},
    {"TheNamedDirectoryIsOpenToOthers",
     [](const fs::path& sb) {
         fs::create_directories(sb / "mine");
         ::chmod((sb / "mine").c_str(), 0755);
         setenv("OS2_QUEUE_DIR", (sb / "mine").c_str(), 1);
     },
     {"mine: mode 0755, not 0700", "Set OS2_QUEUE_DIR"}},
};

INSTANTIATE_TEST_SUITE_P(Places, PlatformProcessQueueNoPlace, ::testing::ValuesIn(noPlaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A session inherits none of the descriptors behind queues and sessions: what the script's
// shell has open at fd 3 and up, less what the test process itself inherited from its own
// parent and the script file, must be nothing.
TEST_F(PlatformProcessQueue, SessionsInheritNoDescriptors) {
    // Taken before the queue is created, so descriptors opened for the queue or a session are not
    // in the set and would count as leaked. Targets are kept, not numbers, because the script
    // reports targets.
    std::set<std::string> inherited;
    for (const fs::directory_entry& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        inherited.insert(fs::read_symlink(e.path(), ec).string());
    }
    std::string out = (sandbox / "fds.txt").string();
    // $$ is the shell's own process, so its descriptors are listed and not those of readlink. For
    // /proc/123/fd/5, n becomes 5, which is above 2, and the target is written. The final exit 0
    // replaces the status of the loop, whose last test may be false.
    std::string prog = script("fds.sh", "for f in /proc/$$/fd/*; do n=${f##*/}; "
                                        "[ \"$n\" -gt 2 ] && readlink \"$f\"; done > '" +
                                            out + "'\nexit 0\n");
    HQUEUE hq = processtest::createTermQueue();
    // Started first, so that the script's session starts after another session has been set up.
    ASSERT_EQ(processtest::startSession(os2Program("busy.exe"), "", TERM_QUEUE).rc, NO_ERROR);
    ASSERT_EQ(processtest::startSession(prog, "", TERM_QUEUE).rc, NO_ERROR);
    // One end is read for each of the two sessions, in whatever order they come; after both, the
    // script has finished writing fds.txt.
    ASSERT_EQ(processtest::readEnd(hq).rc, NO_ERROR);
    ASSERT_EQ(processtest::readEnd(hq).rc, NO_ERROR);
    DosCloseQueue(hq);

    std::istringstream fds(sandbox.read("fds.txt"));
    std::vector<std::string> leaked;
    for (std::string target; std::getline(fds, target);) {
        // The shell keeps the script open while it reads its commands, so that target is expected.
        if (target != prog && inherited.count(target) == 0) {
            leaked.push_back(target);
        }
    }
    EXPECT_TRUE(leaked.empty()) << ::testing::PrintToString(leaked);
}

TEST_F(PlatformProcessSession, NoDescriptorButTheStandardStreamsReachesTheSession) {
    // Left open by whoever started this process, without close-on-exec.
    int file = ::open((sandbox / "inherited.txt").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    // dup2 leaves close-on-exec off on the new descriptor, so 7 and 9 would survive an exec unless
    // they are closed on the way to the session.
    ASSERT_EQ(::dup2(file, 7), 7);
    ASSERT_EQ(::dup2(file, 9), 9);
    ::close(file);
    std::string out = (sandbox / "out.txt").string();
    std::string prog = script("bin/fds.sh", "for fd in 0 1 2 7 9; do [ -e /proc/$$/fd/$fd ] && "
                                            "printf '%s ' $fd; done > '" +
                                                out + "'\n");
    HQUEUE hq = processtest::createTermQueue();

    processtest::Started s = processtest::startSession(prog, "", TERM_QUEUE);
    // Waits for the script to end, so out.txt is complete when it is read.
    processtest::Ended e = processtest::readEnd(hq);
    ::close(7);
    ::close(9);

    // Checked only after 7 and 9 are closed: a failed ASSERT returns at once and would leave them
    // open for later tests.
    ASSERT_EQ(s.rc, NO_ERROR);
    ASSERT_EQ(e.rc, NO_ERROR);
    // The standard streams must be there as well; the space at the end comes from printf, which
    // writes one after each number.
    EXPECT_EQ(sandbox.read("out.txt"), "0 1 2 ");
    EXPECT_EQ(DosCloseQueue(hq), NO_ERROR);
}

} // namespace
