#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/platform/process/process_fixture.h"

namespace fs = std::filesystem;
using processtest::ProcessTest;
using processtest::TERM_QUEUE;

namespace {

class PlatformProcessQueue : public ProcessTest {};

struct NameCase {
    const char* name;
    const char* queue;
    APIRET rc;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class PlatformProcessQueueName : public ProcessTest,
                                 public ::testing::WithParamInterface<NameCase> {};

TEST_P(PlatformProcessQueueName, CreateChecksTheName) {
    HQUEUE hq = 0;
    EXPECT_EQ(DosCreateQueue(&hq, QUE_FIFO, GetParam().queue), GetParam().rc);
    if (GetParam().rc == NO_ERROR) {
        EXPECT_EQ(DosCloseQueue(hq), NO_ERROR);
    }
}

const NameCase nameCases[] = {
    {"Usual", "\\queues\\tamsel_stub.que", NO_ERROR},
    {"UpperCase", "\\QUEUES\\X", NO_ERROR},
    {"ForwardSlashes", "/queues/sub/x.que", NO_ERROR},
    {"DotDot", "\\queues\\..", NO_ERROR},
    {"Empty", "", ERROR_QUE_INVALID_NAME},
    {"PrefixOnly", "\\queues\\", ERROR_QUE_INVALID_NAME},
    {"NoLeadingSeparator", "queues\\x", ERROR_QUE_INVALID_NAME},
    {"WrongPrefix", "\\queue\\x", ERROR_QUE_INVALID_NAME},
    {"Wildcard", "\\queues\\a*b", ERROR_QUE_INVALID_NAME},
    {"Drive", "C:\\queues\\x", ERROR_QUE_INVALID_NAME},
};

INSTANTIATE_TEST_SUITE_P(Names, PlatformProcessQueueName, ::testing::ValuesIn(nameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformProcessQueue, OwnerOpensItsQueueAndCloseReleasesIt) {
    HQUEUE hq = processtest::createTermQueue();
    PID owner = 0;
    HQUEUE opened = 0;
    ASSERT_EQ(DosOpenQueue(&owner, &opened, "\\QUEUES\\TAMSEL_STUB.QUE"), NO_ERROR);
    EXPECT_EQ(owner, static_cast<PID>(getpid()));
    EXPECT_EQ(opened, hq);

    HQUEUE again = 0;
    EXPECT_EQ(DosCreateQueue(&again, QUE_FIFO, "/Queues/Tamsel_Stub.que"), ERROR_QUE_DUPLICATE);
    EXPECT_EQ(DosCloseQueue(hq), NO_ERROR);
    EXPECT_EQ(DosCloseQueue(hq), ERROR_QUE_INVALID_HANDLE);
    EXPECT_EQ(DosOpenQueue(&owner, &opened, TERM_QUEUE), ERROR_QUE_NAME_NOT_EXIST);
    EXPECT_EQ(processtest::readEnd(hq).rc, ERROR_QUE_INVALID_HANDLE);

    HQUEUE fresh = processtest::createTermQueue();
    EXPECT_NE(fresh, hq) << "a closed handle must not come back";
    EXPECT_EQ(DosCloseQueue(fresh), NO_ERROR);
}

TEST_F(PlatformProcessQueue, BadArgumentsAreRefused) {
    HQUEUE hq = processtest::createTermQueue();
    PID pid = 0;
    REQUESTDATA req{};
    ULONG len = 0;
    PVOID data = nullptr;
    BYTE prio = 0;
    HQUEUE other = 0;
    EXPECT_EQ(DosCreateQueue(nullptr, QUE_FIFO, "\\queues\\a"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosCreateQueue(&other, 8, "\\queues\\a"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosCreateQueue(&other, 3, "\\queues\\a"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosOpenQueue(&pid, &other, "queues"), ERROR_QUE_INVALID_NAME);
    EXPECT_EQ(DosOpenQueue(nullptr, &other, TERM_QUEUE), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosReadQueue(hq, nullptr, &len, &data, 0, DCWW_NOWAIT, &prio, 0),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosReadQueue(hq, &req, &len, &data, 0, 2, &prio, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosReadQueue(hq, &req, &len, &data, 1, DCWW_NOWAIT, &prio, 0),
              ERROR_QUE_ELEMENT_NOT_EXIST);
    EXPECT_EQ(DosReadQueue(hq + 1000, &req, &len, &data, 0, DCWW_NOWAIT, &prio, 0),
              ERROR_QUE_INVALID_HANDLE);
    EXPECT_EQ(DosCloseQueue(0), ERROR_QUE_INVALID_HANDLE);
    DosCloseQueue(hq);
}

TEST_F(PlatformProcessQueue, EndsOfSeveralSessionsArriveOneEach) {
    HQUEUE hq = processtest::createTermQueue();
    testsupport::ScopedEnv code("STANDIN_EXIT", "5");
    processtest::Started a = processtest::startSession(os2Program(), "", TERM_QUEUE);
    processtest::Started b = processtest::startSession(os2Program(), "", TERM_QUEUE);
    ASSERT_EQ(a.rc, NO_ERROR);
    ASSERT_EQ(b.rc, NO_ERROR);
    processtest::Ended first = processtest::readEnd(hq);
    processtest::Ended second = processtest::readEnd(hq);
    ASSERT_EQ(first.rc, NO_ERROR);
    ASSERT_EQ(second.rc, NO_ERROR);
    std::set<ULONG> sessions{first.request.ulData, second.request.ulData};
    EXPECT_EQ(sessions, (std::set<ULONG>{a.session, b.session}));
    EXPECT_EQ(first.result, 5u);
    EXPECT_EQ(second.result, 5u);
    EXPECT_EQ(processtest::readEnd(hq).rc, ERROR_QUE_EMPTY);
    DosCloseQueue(hq);
}

// Another process holds the name; it is free again once that process is gone, however it ends
// (it never closes the queue).
class PlatformProcessQueueHolder : public ProcessTest, public ::testing::WithParamInterface<int> {};

TEST_P(PlatformProcessQueueHolder, NameIsBusyWhileTheHolderLives) {
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // dies with the test
        close(release[1]);
        HQUEUE hq = 0;
        APIRET rc = DosCreateQueue(&hq, QUE_FIFO | QUE_CONVERT_ADDRESS, TERM_QUEUE);
        (void)!write(ready[1], &rc, sizeof rc);
        char c;
        (void)!read(release[0], &c, 1);
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    APIRET held = 0xFFFF;
    ASSERT_EQ(read(ready[0], &held, sizeof held), static_cast<ssize_t>(sizeof held));
    ASSERT_EQ(held, NO_ERROR);

    HQUEUE hq = 0;
    EXPECT_EQ(DosCreateQueue(&hq, QUE_FIFO, "\\QUEUES\\TAMSEL_STUB.QUE"), ERROR_QUE_DUPLICATE);
    PID owner = 0;
    EXPECT_EQ(DosOpenQueue(&owner, &hq, TERM_QUEUE), ERROR_QUE_NAME_NOT_EXIST);

    if (GetParam() == 0) {
        ASSERT_EQ(write(release[1], "x", 1), 1);
    } else {
        kill(holder, GetParam());
    }
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(release[1]);
    ASSERT_EQ(DosCreateQueue(&hq, QUE_FIFO, TERM_QUEUE), NO_ERROR);
    EXPECT_EQ(DosCloseQueue(hq), NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Ends, PlatformProcessQueueHolder, ::testing::Values(0, SIGKILL),
                         [](const auto& info) {
                             return std::string(info.param == 0 ? "Exit" : "Killed");
                         });

struct DirCase {
    const char* name;
    void (*prepare)(const fs::path& dir);
};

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
         fs::permissions(dir, fs::perms::all);
     }},
    {"Symlink",
     [](const fs::path& dir) {
         fs::create_directories(dir.parent_path() / "real");
         fs::permissions(dir.parent_path() / "real", fs::perms::owner_all);
         fs::create_directory_symlink(dir.parent_path() / "real", dir);
     }},
    {"NotADirectory",
     [](const fs::path& dir) {
         fs::create_directories(dir.parent_path());
         std::ofstream(dir.string()) << "x";
     }},
};

INSTANTIATE_TEST_SUITE_P(Dirs, PlatformProcessQueueDir, ::testing::ValuesIn(dirCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformProcessQueue, LockDirectoryIsCreatedPrivate) {
    HQUEUE hq = processtest::createTermQueue();
    struct stat st;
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
            std::error_code ec;
            if (fs::exists(dir / "q_TAMSEL_STUB.QUE", ec)) {
                where = dir.string();
            }
        }
        DosCloseQueue(hq);
        return where;
    }
    void requireRoot() {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "a directory of another user can only be made as root";
        }
    }
    testsupport::ScopedEnv noExplicit{"OS2_QUEUE_DIR", nullptr};
    testsupport::ScopedEnv runtimeDir{"XDG_RUNTIME_DIR", (sandbox / "run").c_str()};
    testsupport::ScopedEnv homeDir{"HOME", (sandbox / "home").c_str()};
};

TEST_F(PlatformProcessQueueLocation, TheRuntimeDirectoryComesFirst) {
    fs::create_directories(runtime());
    EXPECT_EQ(heldIn(), (runtime() / "os2stub-queues").string());
}

TEST_F(PlatformProcessQueueLocation, WithoutARuntimeDirectoryTheHomeDirectoryIsUsed) {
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
    ASSERT_EQ(::chmod((runtime() / "os2stub-queues").c_str(), 0700), 0);
    ASSERT_EQ(::chown((runtime() / "os2stub-queues").c_str(), 65534, 65534), 0);
    fs::create_directories(home());
    EXPECT_EQ(heldIn(), (home() / ".os2stub" / "queues").string());
}

TEST_F(PlatformProcessQueueLocation, ALocationThatIsNotPrivateIsPassedOver) {
    fs::create_directories(runtime() / "os2stub-queues");
    ASSERT_EQ(::chmod((runtime() / "os2stub-queues").c_str(), 0755), 0);
    fs::create_directories(home());
    EXPECT_EQ(heldIn(), (home() / ".os2stub" / "queues").string());
}

TEST_F(PlatformProcessQueueLocation, NoUsableLocationFailsTheCreate) {
    fs::create_directories(runtime());
    fs::create_directory_symlink(sandbox.path(), runtime() / "os2stub-queues");
    fs::create_directories(home());
    std::ofstream((home() / ".os2stub").string()) << "not a directory";
    HQUEUE hq = 0;
    EXPECT_EQ(DosCreateQueue(&hq, QUE_FIFO, TERM_QUEUE), ERROR_ACCESS_DENIED);
}

// A session inherits none of the descriptors behind queues and sessions: what the script's
// shell has open at fd 3 and up, less what the test process itself inherited from its own
// parent and the script file, must be nothing.
TEST_F(PlatformProcessQueue, SessionsInheritNoDescriptors) {
    std::set<std::string> inherited;
    for (const fs::directory_entry& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        inherited.insert(fs::read_symlink(e.path(), ec).string());
    }
    std::string out = (sandbox / "fds.txt").string();
    std::string prog = script("fds.sh", "for f in /proc/$$/fd/*; do n=${f##*/}; "
                                        "[ \"$n\" -gt 2 ] && readlink \"$f\"; done > '" +
                                            out + "'\nexit 0\n");
    HQUEUE hq = processtest::createTermQueue();
    ASSERT_EQ(processtest::startSession(os2Program("busy.exe"), "", TERM_QUEUE).rc, NO_ERROR);
    ASSERT_EQ(processtest::startSession(prog, "", TERM_QUEUE).rc, NO_ERROR);
    ASSERT_EQ(processtest::readEnd(hq).rc, NO_ERROR);
    ASSERT_EQ(processtest::readEnd(hq).rc, NO_ERROR);
    DosCloseQueue(hq);

    std::istringstream fds(sandbox.read("fds.txt"));
    std::vector<std::string> leaked;
    for (std::string target; std::getline(fds, target);) {
        if (target != prog && inherited.count(target) == 0) {
            leaked.push_back(target);
        }
    }
    EXPECT_TRUE(leaked.empty()) << ::testing::PrintToString(leaked);
}

} // namespace
