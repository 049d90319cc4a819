// Another local user against real os2stub runs: candidate archives that are not the victim's,
// directories that others may write to, a look-alike of the stub's own file, and a FIFO swapped
// in for a candidate after the listing. Files of "another user" belong to uid 65534; where the
// case needs a victim who is not root, the sandbox is handed to that user, who runs the stub.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/robust/stub_process.h"
#include "tests/stub/e2e_support.h"
#include "tests/support/exefixture.h"

namespace {

namespace fs = std::filesystem;
using robusttest::RUN_LIMIT;
using std::chrono::seconds;
using stubtest::appPackage;
using stubtest::contains;
using stubtest::installerPackage;
using stubtest::noInstallerBox;
using stubtest::pleaseWaitLine;
using stubtest::StubRun;
using stubtest::writeArchive;

using robusttest::NOBODY;
using robusttest::STRANGER;
constexpr uid_t ROOT = 0;

class Neighbours : public robusttest::UserRunTest {
  protected:
    void SetUp() override {
        UserRunTest::SetUp();
        if (::geteuid() != 0) {
            GTEST_SKIP() << "files of another user can only be made as root";
        }
    }

    // A package whose own archive lacks the installer, outside the start directory, so that the
    // start directory's rules apply to the candidates alone.
    fs::path searchingPackage() {
        return makePackage(sandbox / "pkg" / "PKG.EXE", {appPackage(1)});
    }

    void expectRanWith(const StubRun& r, const std::string& marker) {
        EXPECT_EQ(r.status, 0); // the stand-in's result code
        EXPECT_EQ(r.errors, pleaseWaitLine());
        auto rec = records();
        ASSERT_EQ(rec.size(), 1u) << r.errors;
        EXPECT_TRUE(contains(rec[0].beside, marker)) << ::testing::PrintToString(rec[0].beside);
    }
    void expectNothingRan(const StubRun& r) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, pleaseWaitLine() + noInstallerBox());
        EXPECT_FALSE(fs::exists(sandbox / "record.txt"));
        EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
    }
};

// --- whose candidate, in whose directory ------------------------------------------------------

constexpr gid_t SHARED_GROUP = 65530; // no account has it: a group shared with others

// Adds entries (in setfacl's syntax) to the ACL of path.
bool setAcl(const fs::path& path, const char* entries) {
    const std::string command = std::string("setfacl -m '") + entries + "' '" + path.string() + "'";
    return std::system(command.c_str()) == 0;
}

struct TrustCase {
    const char* name;
    bool victimIsNobody; // else root runs the stub
    uid_t fileOwner;     // of the candidate archive
    mode_t dirMode;      // of the start directory
    bool used;
    mode_t fileMode = 0644;
    bool sharedGroup = false;      // the file and the start directory belong to a shared group
    const char* fileAcl = nullptr; // entries added to the candidate's ACL
    const char* dirAcl = nullptr;  // and to the start directory's
};
void PrintTo(const TrustCase& c, std::ostream* os) {
    *os << c.name;
}

class NeighboursCandidate : public Neighbours, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(NeighboursCandidate, IsUsedOnlyWhenTheVictimCouldHavePutItThere) {
    const TrustCase& c = GetParam();
    fs::path package = searchingPackage();
    fs::path candidate = startDir / "found.tsa";
    ASSERT_TRUE(writeArchive(candidate, {installerPackage("0.9.16", "from-candidate.txt")}));
    std::optional<uid_t> victim;
    if (c.victimIsNobody) {
        if (!handOver(NOBODY, package, {tempDir})) {
            GTEST_SKIP() << "the sandbox cannot be handed to an unprivileged user";
        }
        victim = NOBODY;
    }
    const uid_t owner = c.fileOwner;
    ASSERT_EQ(::chown(candidate.c_str(), owner, c.sharedGroup ? SHARED_GROUP : owner), 0);
    ASSERT_EQ(::chmod(candidate.c_str(), c.fileMode), 0);
    if (c.sharedGroup) {
        ASSERT_EQ(::chown(startDir.c_str(), victim.value_or(ROOT), SHARED_GROUP), 0);
    }
    ASSERT_EQ(::chmod(startDir.c_str(), c.dirMode), 0);
    if (c.fileAcl != nullptr) {
        ASSERT_TRUE(setAcl(candidate, c.fileAcl));
    }
    if (c.dirAcl != nullptr) {
        ASSERT_TRUE(setAcl(startDir, c.dirAcl));
    }

    StubRun r = runAs(package, victim);

    if (c.used) {
        expectRanWith(r, "from-candidate.txt");
    } else {
        expectNothingRan(r);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NeighboursCandidate,
    ::testing::Values(
        TrustCase{"OwnFileInOwnDirectory", false, ROOT, 0755, true},
        TrustCase{"AnotherUsersFile", false, NOBODY, 0755, false},
        TrustCase{"OwnFileInWorldWritableDirectory", false, ROOT, 0777, false},
        TrustCase{"OwnFileInStickyDirectory", false, ROOT, 01777, true},
        TrustCase{"AnotherUsersFileInStickyDirectory", false, NOBODY, 01777, false},
        TrustCase{"UnprivilegedVictimsOwnFile", true, NOBODY, 0755, true},
        TrustCase{"RootsFileForAnUnprivilegedVictim", true, ROOT, 0755, true},
        TrustCase{"StrangersFileForAnUnprivilegedVictim", true, STRANGER, 01777, false},
        // Others may rewrite the victim's own file.
        TrustCase{"OwnFileWritableByAll", true, NOBODY, 0755, false, 0666},
        TrustCase{"OwnFileOfASharedTeamDirectory", true, NOBODY, 02775, false, 0664, true},
        TrustCase{"OwnReadOnlyFileOfASharedTeamDirectory", true, NOBODY, 02775, false, 0644, true},
        TrustCase{"OwnFileWritableByRootsGroupForRoot", false, ROOT, 0755, true, 0664},
        // An ACL shows only its mask in the group bits: a named user may write behind them. The
        // victim is root, whose group is its own (nobody's is shared here, which the mode
        // alone refuses).
        TrustCase{"OwnFileThatAnotherUserMayWriteThroughAnAcl", false, ROOT, 0755, false, 0644,
                  false, "u:65533:rw"},
        TrustCase{"OwnFileInADirectorySharedThroughAnAcl", false, ROOT, 0755, false, 0644, false,
                  nullptr, "u:65533:rwx,d:u:65533:rwx"},
        TrustCase{"OwnFileThatAnotherUserMayOnlyReadThroughAnAcl", true, NOBODY, 0755, true, 0644,
                  false, "u:65533:r", "u:65533:rx"}),
    [](const auto& info) { return std::string(info.param.name); });

// The stub's own archive is read whoever owns the file and wherever it lies: its code already
// runs as the user.
TEST_F(Neighbours, TheOwnExecutableIsReadWhoeverOwnsItAndWhereverItLies) {
    fs::path package =
        makePackage(sandbox / "pkg" / "PKG.EXE", {installerPackage("0.9.16", "from-own.txt")});
    ASSERT_EQ(::chown(package.c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(::chmod((sandbox / "pkg").c_str(), 0777), 0);
    ASSERT_TRUE(writeArchive(startDir / "found.tsa", {installerPackage("0.9.16", "from-tsa.txt")}));

    StubRun r = runAs(package);

    expectRanWith(r, "from-own.txt");
    ::chmod((sandbox / "pkg").c_str(), 0755);
}

// --- the stub's own archive is its running file ----------------------------------------------

TEST_F(Neighbours, AStubWhoseNameHoldsABackslashReadsItselfNotALookAlike) {
    // "a\pkg.exe" is one file name on this host; the path mapping would take it for a/pkg.exe.
    fs::path own = makePackage(sandbox / "a\\pkg.exe", {installerPackage("0.9.16", "own.txt")});
    makePackage(sandbox / "a" / "pkg.exe", {installerPackage("0.9.16", "look-alike.txt")});

    StubRun r = runAs(own);

    expectRanWith(r, "own.txt");
    auto rec = records();
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].args.back(), own.string());
}

// --- the stub's path reaches the installer as one exact argument ----------------------------

class NeighboursStubName : public Neighbours, public ::testing::WithParamInterface<const char*> {};

TEST_P(NeighboursStubName, ReachesTheInstallerAsExactlyOneArgument) {
    fs::path package = makePackage(sandbox / "pkg" / GetParam(), {installerPackage("0.9.16")});

    StubRun r = runAs(package);

    EXPECT_EQ(r.errors, pleaseWaitLine());
    auto rec = records();
    ASSERT_EQ(rec.size(), 1u) << r.errors;
    EXPECT_EQ(rec[0].args, (std::vector<std::string>{"-I", "-S", package.string()}));
}

INSTANTIATE_TEST_SUITE_P(Names, NeighboursStubName,
                         ::testing::Values("pkg\" -dEVIL \"x.exe", "pkg\tsplit.exe", "my pkg.exe",
                                           "back\\\" quote.exe", "ends in\\", "plain\\name.exe"),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// --- what the caller leaves open ------------------------------------------------------------

TEST_F(Neighbours, DescriptorsLeftOpenByTheCallerDoNotReachTheInstaller) {
    fs::path package = makePackage(sandbox / "pkg" / "PKG.EXE", {installerPackage("0.9.16")});
    // The loader runs as the installer's session; its parent is the stub.
    useLoaderScript("for fd in 7 9; do\n"
                    "  [ -e /proc/$PPID/fd/$fd ] && printf 'stub:%s ' $fd\n"
                    "  [ -e /proc/$$/fd/$fd ] && printf 'installer:%s ' $fd\n"
                    "done > \"$GATE_DIR/fds.txt\"\n");
    int file = ::open((sandbox / "left-open").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::dup2(file, 7), 7);
    ASSERT_EQ(::dup2(file, 9), 9);
    ::close(file);

    StubRun r = runAs(package);
    ::close(7);
    ::close(9);

    EXPECT_EQ(r.errors, pleaseWaitLine());
    EXPECT_EQ(sandbox.read("fds.txt"), "stub:7 stub:9 ");
    EXPECT_EQ(records().size(), 1u);
}

TEST_F(Neighbours, AProfileThatIsADeviceCountsAsMissing) {
    fs::path package = makePackage(sandbox / "pkg" / "PKG.EXE", {installerPackage("0.9.16")});
    env["USER_INI"] = "/dev/zero";

    StubRun r = runAs(package);

    EXPECT_EQ(r.errors, pleaseWaitLine());
    auto rec = records();
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].args, (std::vector<std::string>{"-I", "-S", package.string()}));
}

TEST_F(Neighbours, AQueueLocationThatAnotherUserMadeFirstDoesNotStopTheStart) {
    fs::path package = makePackage(sandbox / "pkg" / "PKG.EXE", {installerPackage("0.9.16")});
    // A shared runtime directory in which another user has made the queue location.
    fs::path shared = sandbox / "run";
    fs::create_directories(shared / "os2stub-queues");
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chown((shared / "os2stub-queues").c_str(), NOBODY, NOBODY), 0);
    fs::create_directories(sandbox / "home");
    env.erase("OS2_QUEUE_DIR");
    env["XDG_RUNTIME_DIR"] = shared.string();
    env["HOME"] = (sandbox / "home").string();

    StubRun r = runAs(package);

    EXPECT_EQ(r.errors, pleaseWaitLine());
    EXPECT_EQ(records().size(), 1u);
    EXPECT_TRUE(fs::is_directory(sandbox / "home" / ".os2stub" / "queues"));
}

// Another user's loader in a sticky directory is refused as her TAMSEL.EXE there would be: the
// installer does not start, and the message says why.
TEST_F(Neighbours, AnotherUsersLoaderInAStickyDirectoryIsNotStarted) {
    fs::path package = makePackage(sandbox / "pkg" / "PKG.EXE", {installerPackage("0.9.16")});
    if (!handOver(NOBODY, package, {tempDir})) {
        GTEST_SKIP() << "the sandbox cannot be handed to an unprivileged user";
    }
    const fs::path shared = sandbox / "shared";
    fs::create_directories(shared);
    fs::copy_file(STANDIN_EXE, shared / "loader");
    ASSERT_EQ(::chown((shared / "loader").c_str(), STRANGER, STRANGER), 0);
    ASSERT_EQ(::chmod((shared / "loader").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    env["OS2_LX_LOADER"] = (shared / "loader").string();

    StubRun r = runAs(package, NOBODY);

    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("OS2_LX_LOADER names " + (shared / "loader").string() +
                            ", which is no regular file or which others could change"),
              std::string::npos)
        << r.errors;
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
}

// No usable place for the termination queue: the message names the places and what to set,
// nothing runs and nothing is left.
struct NoQueuePlace {
    const char* name;
    bool ownDirectory; // OS2_QUEUE_DIR names a directory of mode 0755, else no home at all
    std::vector<std::string> named;
};
void PrintTo(const NoQueuePlace& c, std::ostream* os) {
    *os << c.name;
}

class NeighboursNoQueuePlace : public Neighbours,
                               public ::testing::WithParamInterface<NoQueuePlace> {};

TEST_P(NeighboursNoQueuePlace, NamesThePlaceAndWhatToSet) {
    const NoQueuePlace& c = GetParam();
    fs::path package = makePackage(sandbox / "pkg" / "PKG.EXE", {installerPackage("0.9.16")});
    env.erase("XDG_RUNTIME_DIR");
    if (c.ownDirectory) {
        fs::create_directories(sandbox / "queues");
        ASSERT_EQ(::chmod((sandbox / "queues").c_str(), 0755), 0);
        env["OS2_QUEUE_DIR"] = (sandbox / "queues").string();
    } else {
        env.erase("OS2_QUEUE_DIR");
        env["HOME"] = "/nonexistent";
    }

    StubRun r = runAs(package);

    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("Can't start Tamsel:"), std::string::npos) << r.errors;
    for (const std::string& part : c.named) {
        EXPECT_NE(r.errors.find(part), std::string::npos) << part << " in: " << r.errors;
    }
    EXPECT_EQ(r.errors.find("others could change it"), std::string::npos) << r.errors;
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
}

INSTANTIATE_TEST_SUITE_P(
    Places, NeighboursNoQueuePlace,
    ::testing::Values(NoQueuePlace{"NoHomeAndNoRuntimeDirectory",
                                   false,
                                   {"/nonexistent/.os2stub: No such file or directory",
                                    "Set XDG_RUNTIME_DIR, or OS2_QUEUE_DIR"}},
                      NoQueuePlace{"AQueueDirectoryOpenToOthers",
                                   true,
                                   {"queues: mode 0755, not 0700", "Set OS2_QUEUE_DIR"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- a FIFO swapped in after the listing -------------------------------------------------------

class NeighboursFifo : public Neighbours {
  protected:
    // An installer package that is too old, with a large file that keeps the stub busy.
    void writeSlowCandidate(const fs::path& out) {
        arcbuild::PackageSpec p = installerPackage("0.9.13");
        for (arcbuild::FileSpec& f : p.files) {
            if (f.name == "tamsel.hlp") {
                f.data.assign(48u << 20, 'h');
                f.method = arcbuild::METHOD_STORED;
            }
        }
        ASSERT_TRUE(writeArchive(out, {p}));
    }

    // The names of the start directory's events, in order, each with its mask; waits at most
    // limit for the first.
    std::vector<std::pair<std::string, std::uint32_t>> events(int watch, int limitMs) {
        std::vector<std::pair<std::string, std::uint32_t>> out;
        pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, limitMs) != 1) {
            return out;
        }
        alignas(inotify_event) char buffer[4096];
        ssize_t n = ::read(watch, buffer, sizeof buffer);
        for (char* at = buffer; n > 0 && at < buffer + n;) {
            auto* event = reinterpret_cast<inotify_event*>(at);
            out.emplace_back(event->len > 0 ? event->name : "", event->mask);
            at += sizeof(inotify_event) + event->len;
        }
        return out;
    }
};

TEST_F(NeighboursFifo, RenamedOverACandidateAfterTheListingItDoesNotHangTheStub) {
    fs::path package = searchingPackage();
    // b.tsa is listed with a.tsa and replaced, while the stub works on a.tsa, by a FIFO whose
    // writer stays open: a read of it would never end.
    ASSERT_NO_FATAL_FAILURE(writeSlowCandidate(startDir / "a.tsa"));
    ASSERT_TRUE(writeArchive(startDir / "b.tsa", {installerPackage("0.9.16", "from-b.txt")}));
    fs::path fifo = sandbox / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ::close(reader);
    int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(
        ::inotify_add_watch(watch, startDir.c_str(), IN_OPEN | IN_CLOSE_NOWRITE | IN_MOVED_TO), 0);

    pid_t pid = robusttest::spawn({package.string()}, env, startDir, sandbox / "stub.stderr");
    // The stub opens a.tsa only after the listing.
    bool swapped = false;
    for (int round = 0; !swapped && round < 200; ++round) {
        for (const auto& [name, mask] : events(watch, 100)) {
            if (name == "a.tsa" && (mask & IN_OPEN) && !swapped) {
                ASSERT_EQ(::rename(fifo.c_str(), (startDir / "b.tsa").c_str()), 0);
                swapped = true;
            }
        }
    }
    bool ended = robusttest::awaitExit(pid, seconds(20));
    StubRun r = finish(pid);
    // Whether the stub was still busy with a.tsa when the FIFO came.
    bool inTime = false;
    for (const auto& [name, mask] : events(watch, 0)) {
        if (name == "b.tsa" && (mask & IN_MOVED_TO)) {
            inTime = true;
            break;
        }
        if (name == "a.tsa" && (mask & IN_CLOSE_NOWRITE)) {
            break;
        }
    }
    ::close(writer);
    ::close(watch);

    ASSERT_TRUE(swapped) << "the stub never opened a.tsa";
    EXPECT_TRUE(ended) << "the stub hung on the FIFO and was killed";
    if (!inTime) {
        GTEST_SKIP() << "the stub was done with a.tsa before the FIFO came";
    }
    expectNothingRan(r);
}

// --- a writer that holds a candidate open ------------------------------------------------------

// The victim's own candidate, opened for writing by another process while it was open to
// others (and then made 0644): it is passed over while that process holds it, with the writer
// named since no other candidate serves, and used once it lets go.
TEST_F(Neighbours, ACandidateHeldOpenForWritingIsPassedOver) {
    fs::path package = searchingPackage();
    fs::path candidate = startDir / "found.tsa";
    ASSERT_TRUE(writeArchive(candidate, {installerPackage("0.9.16", "from-candidate.txt")}));
    if (!handOver(NOBODY, package, {tempDir})) {
        GTEST_SKIP() << "the sandbox cannot be handed to an unprivileged user";
    }
    ASSERT_EQ(::chmod(candidate.c_str(), 0644), 0);
    const int writer = ::open(candidate.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);

    StubRun held = runAs(package, NOBODY);
    ::close(writer);
    EXPECT_EQ(held.status, 1);
    std::string shown = "C:" + candidate.string(); // as the stub names it: drive C is the root
    std::replace(shown.begin(), shown.end(), '/', '\\');
    EXPECT_EQ(held.errors, pleaseWaitLine() + "Tamsel: Error\nThe archive " + shown +
                               " was passed over. Another process holds it open for writing, so "
                               "it could change while it is read.\n");
    EXPECT_FALSE(fs::exists(sandbox / "record.txt"));
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));

    StubRun free = runAs(package, NOBODY);
    expectRanWith(free, "from-candidate.txt");
}

// --- the installed Tamsel that the profile names ----------------------------------------------

struct InstalledCase {
    const char* name;
    uid_t programOwner;               // of the installed TAMSEL.EXE
    mode_t dirMode;                   // of its directory
    bool sharedGroup;                 // the directory belongs to a shared group
    bool installedRuns;               // else the stub unpacks its own
    const char* dirAcl = nullptr;     // entries added to its directory's ACL
    const char* programAcl = nullptr; // and to TAMSEL.EXE's
};
void PrintTo(const InstalledCase& c, std::ostream* os) {
    *os << c.name;
}

class NeighboursInstalled : public Neighbours,
                            public ::testing::WithParamInterface<InstalledCase> {};

TEST_P(NeighboursInstalled, IsStartedOnlyWhenNobodyElseCouldHaveChangedIt) {
    const InstalledCase& c = GetParam();
    fs::path package =
        makePackage(sandbox / "pkg" / "PKG.EXE", {installerPackage("0.9.16", "from-own.txt")});
    const fs::path installed = sandbox / "inst";
    installInstaller(installed, "0.9.16");
    ASSERT_EQ(::chown((installed / "TAMSEL.EXE").c_str(), c.programOwner, c.programOwner), 0);
    ASSERT_EQ(::chown(installed.c_str(), ROOT, c.sharedGroup ? SHARED_GROUP : ROOT), 0);
    ASSERT_EQ(::chmod(installed.c_str(), c.dirMode), 0);
    if (c.dirAcl != nullptr) {
        ASSERT_TRUE(setAcl(installed, c.dirAcl));
    }
    if (c.programAcl != nullptr) {
        ASSERT_TRUE(setAcl(installed / "TAMSEL.EXE", c.programAcl));
    }

    StubRun r = runAs(package);

    EXPECT_EQ(r.status, 0);
    auto rec = records();
    ASSERT_EQ(rec.size(), 1u) << r.errors;
    if (c.installedRuns) {
        EXPECT_EQ(fs::path(rec[0].program), installed / "TAMSEL.EXE");
    } else {
        EXPECT_TRUE(contains(rec[0].beside, "from-own.txt"))
            << rec[0].program << ::testing::PrintToString(rec[0].beside);
    }
    ::chmod(installed.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NeighboursInstalled,
    ::testing::Values(InstalledCase{"OwnInOwnDirectory", ROOT, 0755, false, true},
                      InstalledCase{"OwnInAStickySharedDirectory", ROOT, 01777, false, true},
                      InstalledCase{"AnotherUsersInAStickySharedDirectory", NOBODY, 01777, false,
                                    false},
                      InstalledCase{"OwnInAWorldWritableDirectory", ROOT, 0777, false, false},
                      InstalledCase{"OwnInADirectoryOfASharedGroup", ROOT, 0775, true, false},
                      InstalledCase{"OwnInADirectoryAnotherUserMayWriteThroughAnAcl", ROOT, 0755,
                                    false, false, "u:65533:rwx"},
                      InstalledCase{"OwnThatAnotherUserMayWriteThroughAnAcl", ROOT, 0755, false,
                                    false, nullptr, "u:65533:rw"},
                      InstalledCase{"OwnThatAnotherUserMayOnlyReadThroughAnAcl", ROOT, 0755, false,
                                    true, "u:65533:rx", "u:65533:r"}),
    [](const auto& info) { return std::string(info.param.name); });

// The victim's own installed Tamsel, held open for writing by another process while it is
// probed: not started; the stub unpacks its own.
TEST_F(Neighbours, AnInstalledTamselHeldOpenForWritingIsNotStarted) {
    fs::path package =
        makePackage(sandbox / "pkg" / "PKG.EXE", {installerPackage("0.9.16", "from-own.txt")});
    const fs::path installed = sandbox / "inst";
    installInstaller(installed, "0.9.16");
    if (!handOver(NOBODY, package, {tempDir})) {
        GTEST_SKIP() << "the sandbox cannot be handed to an unprivileged user";
    }
    const int writer = ::open((installed / "TAMSEL.EXE").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);

    StubRun r = runAs(package, NOBODY);
    ::close(writer);

    EXPECT_EQ(r.status, 0);
    auto rec = records();
    ASSERT_EQ(rec.size(), 1u) << r.errors;
    EXPECT_TRUE(contains(rec[0].beside, "from-own.txt")) << rec[0].program;
}

// With the victim's own tamsel.exe there, another user's TAMSEL.EXE (the exact spelling, which
// the name mapping tries first) is what the profile's path names: it is refused, not run.
TEST_F(Neighbours, AnotherUsersExactSpellingBesideTheOwnInstallerIsNotRun) {
    fs::path package =
        makePackage(sandbox / "pkg" / "PKG.EXE", {installerPackage("0.9.16", "from-own.txt")});
    const fs::path installed = sandbox / "inst";
    installInstaller(installed, "0.9.16");
    fs::rename(installed / "TAMSEL.EXE", installed / "tamsel.exe");
    sandbox.write("inst/TAMSEL.EXE", testsupport::makeInstallerExe("0.9.16"));
    ASSERT_EQ(::chown((installed / "TAMSEL.EXE").c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(::chmod(installed.c_str(), 01777), 0);

    StubRun r = runAs(package);

    auto rec = records();
    ASSERT_EQ(rec.size(), 1u) << r.errors;
    EXPECT_NE(fs::path(rec[0].program).parent_path(), installed) << rec[0].program;
    EXPECT_TRUE(contains(rec[0].beside, "from-own.txt"));
    ::chmod(installed.c_str(), 0755);
}

// --- a flood of planted candidates -------------------------------------------------------------

// Directories made in dir since the watch began.
int directoriesMade(int watch) {
    int made = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
            auto* event = reinterpret_cast<inotify_event*>(at);
            made += (event->mask & IN_CREATE) && (event->mask & IN_ISDIR) ? 1 : 0;
            at += sizeof(inotify_event) + event->len;
        }
    }
    return made;
}

// Files in a sticky start directory that hold no installer, whoever planted them, cost no
// directory in the temporary directory: each is looked at before anything is made for it.
TEST_F(Neighbours, PlantedCandidatesCostNoDirectory) {
    fs::path package = searchingPackage();
    ASSERT_EQ(::chmod(startDir.c_str(), 01777), 0);
    for (int i = 0; i < 20; ++i) {
        const fs::path planted = startDir / ("p" + std::to_string(i) + ".tsa");
        sandbox.write(fs::relative(planted, sandbox.path()).string(), i % 2 ? "" : "junk");
        ASSERT_EQ(::chown(planted.c_str(), i % 3 ? ROOT : NOBODY, ROOT), 0);
    }
    ASSERT_TRUE(writeArchive(startDir / "zz-good.tsa", {installerPackage("0.9.16", "good.txt")}));
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, tempDir.c_str(), IN_CREATE), 0);

    StubRun r = runAs(package);

    EXPECT_EQ(directoriesMade(watch), 1); // the good candidate's alone
    ::close(watch);
    expectRanWith(r, "good.txt");
    ::chmod(startDir.c_str(), 0755);
}

// A start directory whose host name holds a backslash cannot be named as an OS/2 path: its
// look-alike a/b, which may be anybody's, is not searched in its place.
TEST_F(Neighbours, AStartDirectoryWithABackslashIsNotSearchedAsAnother) {
    fs::path package = searchingPackage();
    startDir = sandbox / "a\\b";
    fs::create_directories(startDir);
    fs::create_directories(sandbox / "a" / "b");
    ASSERT_TRUE(
        writeArchive(sandbox / "a" / "b" / "found.tsa", {installerPackage("0.9.16", "x.txt")}));

    StubRun r = runAs(package);

    expectNothingRan(r);
}

} // namespace
