// The temporary directory against another local user, with real os2stub runs: one that others
// could swap entries in, one that the case-insensitive mapping would lead into another user's
// directory, and a private directory swapped between its creation and the start. Directories
// of "another user" belong to uid 65533; the victim who is not root is uid 65534, to whom the
// sandbox is handed.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "tests/robust/stub_process.h"
#include "tests/stub/e2e_support.h"
#include "tests/support/exefixture.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using stubtest::installerPackage;
using stubtest::pleaseWaitLine;
using stubtest::StubRun;

const std::string CANNOT_CREATE =
    "Tamsel: Error\nCan't create a directory for unpacking Tamsel in the temporary directory:\n";
const std::string UNSAFE =
    "\nOthers could change what is unpacked there: it and every directory above it must "
    "belong to you or to the administrator, with no group but your own allowed to write, and "
    "others only with the sticky bit.\n";
const std::string NOT_AS_SPELLED = "\nIt does not exist as spelled.\n";
using robusttest::NOBODY;
using robusttest::RUN_LIMIT;
using robusttest::STRANGER;
constexpr uid_t ROOT = 0;

class TempDirectory : public robusttest::UserRunTest {};

// --- whose temporary directory, with which mode and spelling ---------------------------------

constexpr gid_t SHARED_GROUP = 65530; // no account has it: a group shared with others
constexpr int OWNERS = -1;            // the directory's group is its owner's

enum class Spelling { Exact, OtherCase, VictimsLink, StrangersLink };

struct TempCase {
    const char* name;
    bool victimIsNobody; // else root runs the stub
    uid_t owner;         // of the directory on the host
    mode_t mode;
    Spelling spelling;   // how TMP names it
    const char* refusal; // the message's reason; null when the directory is used
    int group = OWNERS;
    mode_t aboveMode = 0755; // the directory that holds it
    bool aboveShared = false;
    const char* acl = nullptr; // entries added to its ACL (setfacl's syntax)
};
void PrintTo(const TempCase& c, std::ostream* os) {
    *os << c.name;
}

class TempDirectoryRule : public TempDirectory, public ::testing::WithParamInterface<TempCase> {};

TEST_P(TempDirectoryRule, IsUsedOnlyWhenNobodyElseCanSwapWhatIsUnpackedThere) {
    const TempCase& c = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "directories of another user can only be made as root";
    }
    fs::path package = makePackage(sandbox / "pkg" / "PKG.EXE", {installerPackage("0.9.16")});
    const fs::path above = sandbox / "shared";
    const fs::path dir = above / "tmp";
    fs::create_directories(dir);
    std::optional<uid_t> victim;
    if (c.victimIsNobody) {
        if (!handOver(NOBODY, package)) {
            GTEST_SKIP() << "the sandbox cannot be handed to an unprivileged user";
        }
        victim = NOBODY;
    }
    const gid_t group = c.group == OWNERS ? c.owner : static_cast<gid_t>(c.group);
    ASSERT_EQ(::chown(dir.c_str(), c.owner, group), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    if (c.aboveShared) {
        ASSERT_EQ(::chown(above.c_str(), victim.value_or(ROOT), SHARED_GROUP), 0);
    }
    ASSERT_EQ(::chmod(above.c_str(), c.aboveMode), 0);
    if (c.acl != nullptr) {
        const std::string command =
            std::string("setfacl -m '") + c.acl + "' '" + dir.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    env["TMP"] = (above / (c.spelling == Spelling::OtherCase ? "TMP" : "tmp")).string();
    if (c.spelling == Spelling::VictimsLink || c.spelling == Spelling::StrangersLink) {
        const fs::path link = sandbox / "link";
        fs::create_directory_symlink(dir, link);
        const uid_t linkOwner =
            c.spelling == Spelling::StrangersLink ? STRANGER : victim.value_or(ROOT);
        ASSERT_EQ(::lchown(link.c_str(), linkOwner, linkOwner), 0);
        env["TMP"] = link.string();
    }

    // A directory of the victim's under a stale directory's name, as someone who may rename
    // entries there could have made of any of the victim's: the sweep of stale directories
    // runs only where the rule holds.
    const fs::path stale = dir / "TSL00000000";
    fs::create_directory(stale);
    const fs::path kept =
        sandbox.write(fs::relative(stale / "kept.txt", sandbox.path()).string(), "");
    ASSERT_EQ(::chown(stale.c_str(), victim.value_or(ROOT), victim.value_or(ROOT)), 0);
    ASSERT_EQ(::chown(kept.c_str(), victim.value_or(ROOT), victim.value_or(ROOT)), 0);
    ASSERT_EQ(::chmod(stale.c_str(), 0700), 0);

    StubRun r = runAs(package, victim);

    if (c.refusal == nullptr) {
        EXPECT_EQ(r.status, 0); // the stand-in's result code
        EXPECT_EQ(r.errors, pleaseWaitLine());
        EXPECT_EQ(records().size(), 1u);
        EXPECT_TRUE(fs::is_empty(dir)) << ::testing::PrintToString(names(dir));
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, pleaseWaitLine() + CANNOT_CREATE + env["TMP"] + c.refusal);
        EXPECT_FALSE(fs::exists(sandbox / "record.txt"));
        EXPECT_EQ(names(dir), (std::vector<std::string>{"TSL00000000"}));
        EXPECT_TRUE(fs::exists(kept));
    }
    ::chmod(dir.c_str(), 0755);
    ::chmod(above.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TempDirectoryRule,
    ::testing::Values(
        TempCase{"VictimsOwn", true, NOBODY, 0700, Spelling::Exact, nullptr},
        TempCase{"RootsStickyLikeTmp", true, ROOT, 01777, Spelling::Exact, nullptr},
        TempCase{"RootsOwnForRoot", false, ROOT, 0755, Spelling::Exact, nullptr},
        TempCase{"WorldWritableWithoutStickyBit", false, ROOT, 0777, Spelling::Exact,
                 UNSAFE.c_str()},
        TempCase{"VictimsOwnWorldWritable", true, NOBODY, 0777, Spelling::Exact, UNSAFE.c_str()},
        TempCase{"StrangersSticky", true, STRANGER, 01777, Spelling::Exact, UNSAFE.c_str()},
        TempCase{"StrangersThroughCaseFolding", true, STRANGER, 0777, Spelling::OtherCase,
                 NOT_AS_SPELLED.c_str()},
        TempCase{"VictimsOwnThroughCaseFolding", true, NOBODY, 0700, Spelling::OtherCase,
                 NOT_AS_SPELLED.c_str()},
        // A group that others share may swap what is made there.
        TempCase{"VictimsOwnSharedWithAGroup", true, NOBODY, 0770, Spelling::Exact, UNSAFE.c_str(),
                 SHARED_GROUP},
        TempCase{"RootsOwnWritableByRootsOwnGroup", false, ROOT, 0770, Spelling::Exact, nullptr,
                 ROOT},
        TempCase{"VictimsOwnBelowADirectoryOfASharedGroup", true, NOBODY, 0700, Spelling::Exact,
                 UNSAFE.c_str(), OWNERS, 0775, true},
        TempCase{"VictimsOwnBelowAWorldWritableDirectory", true, NOBODY, 0700, Spelling::Exact,
                 UNSAFE.c_str(), OWNERS, 0777},
        // A set-group-ID directory hands its group and bit to what is made there.
        TempCase{"VictimsOwnSetGroupId", true, NOBODY, 02700, Spelling::Exact, nullptr},
        TempCase{"VictimsOwnSetGroupIdOfASharedGroup", true, NOBODY, 02770, Spelling::Exact,
                 UNSAFE.c_str(), SHARED_GROUP},
        TempCase{"RootsOwnSetGroupIdForRoot", false, ROOT, 02770, Spelling::Exact, nullptr},
        // A link counts by where it leads, and must be the victim's or root's itself.
        TempCase{"ThroughTheVictimsOwnLink", true, NOBODY, 0700, Spelling::VictimsLink, nullptr},
        TempCase{"ThroughAStrangersLink", true, NOBODY, 0700, Spelling::StrangersLink,
                 UNSAFE.c_str()},
        // An ACL shows only its mask in the group bits: the stranger may rename the victim's
        // directory there to a stale one's name, which the sweep would remove. (Root's group
        // is its own; nobody's is shared here, which the mode alone refuses.)
        TempCase{"RootsOwnSharedThroughAnAcl", false, ROOT, 0700, Spelling::Exact, UNSAFE.c_str(),
                 OWNERS, 0755, false, "u:65533:rwx"},
        TempCase{"VictimsOwnWithADefaultAclForAnother", true, NOBODY, 0700, Spelling::Exact,
                 UNSAFE.c_str(), OWNERS, 0755, false, "d:u:65533:rwx"},
        TempCase{"VictimsOwnReadableThroughAnAcl", true, NOBODY, 0700, Spelling::Exact, nullptr,
                 OWNERS, 0755, false, "u:65533:rx"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the private directory swapped while the stub unpacks -------------------------------------

class PrivateDirectorySwap : public TempDirectory {
  protected:
    static constexpr std::size_t BIG = 48u << 20;

    // The installer package with a large last file that keeps the stub unpacking for a while.
    fs::path slowPackage() {
        arcbuild::PackageSpec p = installerPackage("0.9.16", "ours.txt");
        arcbuild::FileSpec big;
        big.name = "big.dat";
        big.data.assign(BIG, 'b');
        big.method = arcbuild::METHOD_STORED;
        p.files.push_back(big);
        return makePackage(sandbox / "pkg" / "PKG.EXE", {p});
    }

    // The name of the first directory made in tempDir, once the stub has made it its own
    // (mode 0700); empty when none came in time.
    std::string awaitPrivateDirectory(int watch) {
        for (int round = 0; round < 200; ++round) {
            pollfd p{watch, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1) {
                continue;
            }
            alignas(inotify_event) char buffer[4096];
            ssize_t n = ::read(watch, buffer, sizeof buffer);
            for (char* at = buffer; n > 0 && at < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                if (event->len > 0 && (event->mask & IN_ISDIR)) {
                    return awaitMode(event->name) ? std::string(event->name) : std::string();
                }
                at += sizeof(inotify_event) + event->len;
            }
        }
        return "";
    }

    bool awaitMode(const std::string& name) {
        for (int round = 0; round < 2000; ++round) {
            struct stat st;
            if (::lstat((tempDir / name).c_str(), &st) == 0 && (st.st_mode & 07777) == 0700) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return false;
    }
};

// Whoever may rename entries of the temporary directory (here the test itself) moves the
// stub's directory away and puts a look-alike with an installer of their own in its place.
TEST_F(PrivateDirectorySwap, BetweenItsCreationAndTheStartStartsNothing) {
    fs::path package = slowPackage();
    int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, tempDir.c_str(), IN_CREATE), 0);

    pid_t pid = robusttest::spawn({package.string()}, env, startDir, sandbox / "stub.stderr");
    ASSERT_GT(pid, 0);
    const std::string name = awaitPrivateDirectory(watch);
    ::close(watch);
    ASSERT_FALSE(name.empty()) << "the stub made no private directory";
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    // Still unpacking: the last file is not complete yet.
    const fs::path ours = tempDir / name;
    std::error_code ec;
    const bool inTime = fs::file_size(ours / "big.dat", ec) < BIG || ec;
    const fs::path away = tempDir / "moved";
    fs::rename(ours, away);
    fs::create_directory(ours);
    ::chmod(ours.c_str(), 0700);
    sandbox.write(fs::relative(ours / "TAMSEL.EXE", sandbox.path()).string(),
                  testsupport::makeInstallerExe("0.9.16"));
    sandbox.write(fs::relative(ours / "theirs.txt", sandbox.path()).string(), "theirs");
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    EXPECT_TRUE(robusttest::awaitExit(pid, RUN_LIMIT)) << "the stub hung and was killed";
    StubRun r = finish(pid);

    if (!inTime) {
        GTEST_SKIP() << "the stub had unpacked everything before it was stopped";
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, pleaseWaitLine() +
                            "Tamsel: Error\nThe directory that Tamsel was unpacked into has been "
                            "changed by someone else:\n" +
                            tempDir.string() + "\\" + name + "\nTamsel was not started.\n");
    EXPECT_FALSE(fs::exists(sandbox / "record.txt")) << "an installer was started";
    // The look-alike is not the stub's to remove; its own directory is emptied where it went.
    EXPECT_EQ(names(ours), (std::vector<std::string>{"TAMSEL.EXE", "theirs.txt"}));
    EXPECT_TRUE(fs::is_empty(away)) << ::testing::PrintToString(names(away));
}

// The same swap once the installer is being started: the loader itself moves the directory
// away and puts a look-alike under its name before it opens its program. The program, the
// working directory and the library path all reach the installer through the held directory,
// so the installer that runs is the one unpacked, beside its own files.
TEST_F(TempDirectory, ASwapAfterTheLastCheckChangesNothingThatTheInstallerReaches) {
    fs::path package = makePackage(sandbox / "pkg" / "PKG.EXE", {installerPackage("0.9.16")});
    useLoaderScript("real=$(readlink -f \"$1\")\n"
                    "dir=$(dirname \"$real\")\n"
                    "mv \"$dir\" \"$GATE_DIR/moved\"\n"
                    "mkdir \"$dir\"\n"
                    "echo theirs > \"$dir/theirs.txt\"\n"
                    "cp \"$GATE_DIR/moved/tamsel.exe\" \"$dir/tamsel.exe\"\n");

    StubRun r = runAs(package);

    EXPECT_EQ(r.status, 0) << r.errors;
    auto rec = records();
    ASSERT_EQ(rec.size(), 1u) << r.errors;
    const fs::path moved = sandbox / "moved";
    EXPECT_EQ(fs::path(rec[0].program).parent_path(), moved) << rec[0].program;
    EXPECT_EQ(rec[0].beside, stubtest::INSTALLER_FILE_NAMES);
    EXPECT_EQ(fs::path(rec[0].cwd), moved);
    ASSERT_TRUE(rec[0].beginLibpath.has_value());
    EXPECT_EQ(fs::path(*rec[0].beginLibpath), moved);
}

// TMP=/proc/self/cwd names the working directory through a link that changes with it: the
// private directory is reached through its descriptor, so the run is not taken for a swap.
TEST_F(TempDirectory, TheWorkingDirectoryThroughProcSelfCwdIsUsed) {
    fs::path package = makePackage(sandbox / "pkg" / "PKG.EXE", {installerPackage("0.9.16")});
    startDir = tempDir;
    env["TMP"] = "/proc/self/cwd";

    StubRun r = runAs(package);

    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, pleaseWaitLine());
    EXPECT_EQ(records().size(), 1u);
    EXPECT_TRUE(fs::is_empty(tempDir)) << ::testing::PrintToString(names(tempDir));
}

} // namespace
