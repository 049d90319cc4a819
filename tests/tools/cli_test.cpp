// The arcbuild program as a package author runs it: a child process on real files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "tests/support/child.h"
#include "tests/support/exefixture.h"
#include "tests/support/sandbox.h"
#include "tests/tools/bytes.h"
#include "tests/tools/tool_run.h"

namespace {

using arcbuild::Bytes;
using namespace arctest;

using tooltest::ToolRun;

// Fixture for whole runs of the program. The suites for bad command lines and for kinds of
// directory entries derive from it and add their rows.
class ArcbuildCli : public testsupport::SandboxTest {
  protected:
    // Runs arcbuild with args in the sandbox directory.
    ToolRun run(std::vector<std::string> args) {
        return tooltest::runTool(ARCBUILD_PATH, args, sandbox.path().string());
    }

    // The two package directories and the prefix of the usual command line.
    void makeInputs() {
        sandbox.write("inst/tamsel.exe", testsupport::makeInstallerExe("0.9.16"));
        sandbox.write("inst/tsartl.dll", "runtime");
        sandbox.write("app/bin/app.exe", "application");
        sandbox.write("script.txt", "<HEAD>\r\n</HEAD>\r\n");
        sandbox.write("ext.bin", "EXTDATA");
        // 1500 is not a multiple of 512, so an archive behind this prefix starts off a block
        // boundary and its offsets cannot come out right by chance. The fixed seed gives the same
        // bytes in every run.
        prefix = noise(1500, 11);
        sandbox.write("os2stub", std::vector<unsigned char>(prefix.begin(), prefix.end()));
        // The mode is set explicitly because a test later expects the output to have the same one.
        ASSERT_EQ(chmod((sandbox / "os2stub").c_str(), 0755), 0);
    }

    // What os2stub holds, kept for comparing after a run. It is empty until makeInputs() has been
    // called.
    Bytes prefix;
};

TEST_F(ArcbuildCli, BuildsAppendedArchiveFromDirectories) {
    makeInputs();
    struct stat before;
    ASSERT_EQ(stat((sandbox / "os2stub").c_str(), &before), 0);
    // Package 2 is given before package 1 to show that the command line's order is kept, and
    // --stored stands behind package 1, so it must affect that package alone.
    const ToolRun r = run(
        {"setup.exe",     "--prefix",  "os2stub", "--script", "script.txt", "--ext-data", "ext.bin",
         "--target-path", "C:\\MYAPP", "--info1", "one",      "--package",  "2",          "Tools",
         "inst",          "--package", "1",       "MyApp",    "app",        "--stored"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    Bytes b;
    ASSERT_TRUE(arcbuild::readFile((sandbox / "setup.exe").string(), b));
    // Everything in the archive is found from here: the first header starts right behind the
    // prefix, at 1500.
    const std::size_t A = prefix.size();
    ASSERT_GT(b.size(), A + 572);
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), b.begin()));
    EXPECT_EQ(s16(b, A + 4), 3);
    // The header records its own position in the file, so with a prefix the value is 1500 and in a
    // plain archive 0.
    EXPECT_EQ(le32(b, A + 532 + 4), A);
    EXPECT_EQ(text(b, A + 6, 256, nullptr), "C:\\MYAPP");
    EXPECT_EQ(text(b, A + 262, 64, nullptr), "one");
    EXPECT_EQ(s16(b, A + 522), 2);
    // A second header takes up the last 572 bytes. It has to begin on a 512-byte boundary of the
    // file, whatever the prefix's length, and it carries version 4 where the first one carries 3.
    const std::size_t t = b.size() - 572;
    EXPECT_EQ(t % 512, 0u);
    EXPECT_EQ(s16(b, t + 4), 4);

    Bytes script;
    // Offset 526 holds the script's compressed size and 524 its size when unpacked. The compressed
    // size is needed again below, because the extended data follows the script without a gap.
    const std::size_t comp = le16(b, A + 526);
    ASSERT_TRUE(bunzip(b, A + 572, comp, std::size_t(s16(b, A + 524)), script));
    EXPECT_EQ(std::string(script.begin(), script.end()), "<HEAD>\r\n</HEAD>\r\n");
    const std::size_t ext = A + 572 + comp;
    EXPECT_EQ(std::string(b.begin() + ext, b.begin() + ext + 7), "EXTDATA");

    // Package 2: two bzip2 files in name order; package 1: one stored file. (The stub takes
    // no installer from an archive with a target path, so package 30000 is not used here.)
    const std::size_t ph = ext + 7;
    // Package headers lie 48 bytes apart, with the index at 0, the number of files at 2 and the
    // position of the first file header at 4.
    EXPECT_EQ(s16(b, ph), 2);
    EXPECT_EQ(s16(b, ph + 2), 2);
    // The position counts from the start of the file, prefix included, so it indexes b without
    // adding A.
    std::size_t fh = le32(b, ph + 4);
    EXPECT_EQ(text(b, fh + 20, 256, nullptr), "tamsel.exe");
    EXPECT_EQ(s16(b, fh + 4), 1);
    // The next file header follows the data of this one: 285 bytes of header, then as many bytes
    // as the field at 12 says.
    fh += 285 + le32(b, fh + 12);
    EXPECT_EQ(text(b, fh + 20, 256, nullptr), "tsartl.dll");
    EXPECT_EQ(s16(b, ph + 48), 1);
    fh = le32(b, ph + 48 + 4);
    // The directory separator of the host has become a backslash in the stored name.
    EXPECT_EQ(text(b, fh + 20, 256, nullptr), "bin\\app.exe");
    EXPECT_EQ(s16(b, fh + 4), 0);
    // Method 0 leaves the data as it is, so the 11 bytes of "application" can be read directly
    // behind the header.
    EXPECT_EQ(std::string(b.begin() + fh + 285, b.begin() + fh + 285 + 11), "application");

    // The stub is left as it was; the result is executable like it; no temporary is left.
    Bytes after;
    ASSERT_TRUE(arcbuild::readFile((sandbox / "os2stub").string(), after));
    EXPECT_EQ(after, prefix);
    struct stat st;
    ASSERT_EQ(stat((sandbox / "setup.exe").c_str(), &st), 0);
    // Matches the 0755 that makeInputs() gave the prefix.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    for (const std::string& entry : sandbox.listing())
        EXPECT_EQ(entry.find(".tmp"), std::string::npos) << entry;
}

// Without a prefix the version 4 header stands at the very start, and its recorded position is 0.
// The file's length is still 572 more than a multiple of 512.
TEST_F(ArcbuildCli, PlainArchiveStartsWithHeaderVersion4) {
    makeInputs();
    const ToolRun r = run({"inst.tsa", "--package", "30000", "Tamsel", "inst"});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes b;
    ASSERT_TRUE(arcbuild::readFile((sandbox / "inst.tsa").string(), b));
    ASSERT_GT(b.size(), 572u);
    EXPECT_EQ(le32(b, 0), 0xBE020477u);
    EXPECT_EQ(s16(b, 4), 4);
    EXPECT_EQ(le32(b, 536), 0u);
    EXPECT_EQ((b.size() - 572) % 512, 0u);
}

// A command line that must fail. The status tells whether the line itself is wrong or whether the
// failure lies in the files and values it names.
struct BadLine {
    const char* name;
    std::vector<std::string> args;
    int status;          // 2 for a usage error, 1 for a failure
    const char* message; // part of the message on stderr
};

// Test names only, in place of the raw bytes of the case.
void PrintTo(const BadLine& c, std::ostream* os) {
    *os << c.name;
}

// Derives from ArcbuildCli for run() and makeInputs(), so that rows can refer to app, inst and
// os2stub as existing inputs.
class ArcbuildCliErrors : public ArcbuildCli, public ::testing::WithParamInterface<BadLine> {};

TEST_P(ArcbuildCliErrors, ExitsWithMessageAndWritesNothing) {
    makeInputs();
    // One byte over the script limit of 32767, for the row ScriptTooLong; hollow is the directory
    // without files that EmptyDirectory needs.
    sandbox.write("long.txt", std::string(32768, 's'));
    std::filesystem::create_directories(sandbox / "hollow");
    const ToolRun r = run(GetParam().args);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(sandbox / "o.exe"));
    Bytes after;
    ASSERT_TRUE(arcbuild::readFile((sandbox / "os2stub").string(), after));
    // This matters most for the row OutputIsPrefix: its output is os2stub, not o.exe, so only the
    // unchanged bytes prove that nothing was written.
    EXPECT_EQ(after, prefix);
}

// Apart from NoArguments and OutputIsPrefix, the rows name o.exe as their output, which the test
// checks for. A row should have just one thing wrong, since the message looked for must come from
// that.
const BadLine BAD_LINES[] = {
    {"NoArguments", {}, 2, "OUT"},
    {"NoPackage", {"o.exe", "--prefix", "os2stub"}, 2, "--package"},
    {"PackageCut", {"o.exe", "--package", "1", "App"}, 2, "INDEX NAME DIR"},
    {"IndexTooLarge", {"o.exe", "--package", "70000", "App", "app"}, 2, "70000"},
    {"IndexNotNumber", {"o.exe", "--package", "1x", "App", "app"}, 2, "1x"},
    {"IndexTwice",
     {"o.exe", "--package", "1", "A", "app", "--package", "1", "B", "inst"},
     2,
     "twice"},
    {"StoredFirst", {"o.exe", "--stored", "--package", "1", "App", "app"}, 2, "--stored"},
    {"UnknownOption", {"o.exe", "--frobnicate", "--package", "1", "App", "app"}, 2, "--frobnicate"},
    {"ValueMissing", {"o.exe", "--package", "1", "App", "app", "--script"}, 2, "--script"},
    {"JobsZero", {"o.exe", "-j", "0", "--package", "1", "App", "app"}, 2, "-j takes"},
    {"JobsNotNumber", {"o.exe", "-jx", "--package", "1", "App", "app"}, 2, "-j takes"},
    {"JobsMissing", {"o.exe", "--package", "1", "App", "app", "-j"}, 2, "'j'"},
    {"TwoOutputs", {"o.exe", "p.exe", "--package", "1", "App", "app"}, 2, "p.exe"},
    {"ReplaceWithoutPrefix", {"o.exe", "--replace", "--package", "1", "App", "app"}, 2, "--prefix"},
    {"MissingDirectory", {"o.exe", "--package", "1", "App", "nowhere"}, 1, "nowhere"},
    {"EmptyDirectory", {"o.exe", "--package", "1", "App", "hollow"}, 1, "no files"},
    {"MissingPrefix",
     {"o.exe", "--prefix", "absent", "--package", "1", "App", "app"},
     1,
     "arcbuild: absent: no such file"},
    {"MissingScript",
     {"o.exe", "--script", "absent", "--package", "1", "App", "app"},
     1,
     "arcbuild: absent: no such file"},
    {"ScriptTooLong",
     {"o.exe", "--script", "long.txt", "--package", "1", "App", "app"},
     1,
     "32767"},
    {"PackageNameTooLong", {"o.exe", "--package", "1", std::string(32, 'n'), "app"}, 1, "31"},
    {"OutputIsPrefix",
     {"os2stub", "--prefix", "os2stub", "--package", "1", "App", "app"},
     1,
     "prefix"},
};

INSTANTIATE_TEST_SUITE_P(Lines, ArcbuildCliErrors, ::testing::ValuesIn(BAD_LINES),
                         [](const auto& info) { return std::string(info.param.name); });

// What arcbuild does with each kind of entry below a package's directory: stored (a link to a
// file as a copy of its target), or skipped and named in a warning, which --werror makes a
// refusal. Each row puts one entry beside a plain file.
struct EntryKind {
    // Also the end of the test's name, so letters and digits only.
    const char* name;
    // Gets the package's directory, which exists by then because plain.txt has been written to it.
    std::function<bool(const std::filesystem::path& dir)> make; // false: not possible here
    const char* stored;  // the archive name it is stored under, or nullptr
    // Whether the text contains "warning" also decides what the run with --werror is expected to
    // do.
    const char* message; // what stderr says about it (without -v), or "" for nothing
};

void PrintTo(const EntryKind& c, std::ostream* os) {
    *os << c.name;
}

class ArcbuildEntryKinds : public ArcbuildCli, public ::testing::WithParamInterface<EntryKind> {};

TEST_P(ArcbuildEntryKinds, StoredOrNamed) {
    const EntryKind& c = GetParam();
    sandbox.write("pkg/plain.txt", "plain");
    // Some entries need rights or a file system that the test may not have; the row is then
    // skipped instead of failing.
    if (!c.make(sandbox / "pkg"))
        GTEST_SKIP() << "cannot make this entry here";

    const ToolRun r = run({"o.tsa", "-q", "--package", "1", "App", "pkg"});
    ASSERT_EQ(r.status, 0) << r.err;
    if (*c.message) {
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    } else {
        // With -q nothing else may be printed, so an empty message means that standard error must
        // be silent, not merely free of a known text.
        EXPECT_EQ(r.err, "");
    }
    const ToolRun list =
        tooltest::runTool(ARCINSPECT_PATH, {"-l", "o.tsa"}, sandbox.path().string());
    EXPECT_NE(list.out.find("plain.txt"), std::string::npos) << list.out;
    if (c.stored) {
        EXPECT_NE(list.out.find(c.stored), std::string::npos) << list.out;
    }
    // plain.txt is always counted, so a stored entry makes two files and a skipped one leaves one.
    // The line feed keeps "1 file" from matching the start of "1 files".
    EXPECT_NE(list.out.find(c.stored ? "2 files" : "1 file\n"), std::string::npos) << list.out;

    // A warning refuses with --werror, and nothing is written.
    const bool warns = std::string(c.message).find("warning") != std::string::npos;
    // The output of the first run has to go, or its presence would be taken for a result of the
    // strict run.
    std::filesystem::remove(sandbox / "o.tsa");
    const ToolRun strict = run({"o.tsa", "-q", "--werror", "--package", "1", "App", "pkg"});
    // The remark on executable bits is no warning, so that row still builds with --werror.
    EXPECT_EQ(strict.status, warns ? 1 : 0) << strict.err;
    EXPECT_EQ(std::filesystem::exists(sandbox / "o.tsa"), !warns);
}

// Leaves a socket in the file system for the test to find, or returns false when that is not
// possible.
bool makeSocket(const std::filesystem::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // ">=" keeps one byte for the terminating zero that strcpy adds; a long sandbox path can
    // exceed this small field.
    if (fd < 0 || path.string().size() >= sizeof addr.sun_path)
        return false;
    std::strcpy(addr.sun_path, path.c_str());
    const bool made = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // Closing the descriptor does not remove the entry: bind() created it, and it stays until it
    // is unlinked.
    close(fd);
    return made;
}

namespace fs = std::filesystem;

// Link targets are relative and resolve from the link's own directory. In EmptyDirectory only the
// innermost directory is named, since hollow does contain an entry.
const EntryKind ENTRY_KINDS[] = {
    {"ExecutableFile",
     [](const fs::path& d) {
         // The stream is a temporary that closes at the end of this statement, so the file is
         // complete before its mode is changed.
         std::ofstream(d / "run.sh") << "#!/bin/sh\n";
         return chmod((d / "run.sh").c_str(), 0755) == 0;
     },
     "run.sh", "1 file(s) with executable bits, which the archive has no field for"},
    {"LinkToFile",
     [](const fs::path& d) { return symlink("plain.txt", (d / "alias.txt").c_str()) == 0; },
     "alias.txt", ""},
    {"LinkToDirectory",
     [](const fs::path& d) {
         // The target lies beside pkg and holds a file: if the link were followed, x.txt would be
         // stored and the count would be two.
         fs::create_directories(d.parent_path() / "elsewhere");
         std::ofstream(d.parent_path() / "elsewhere/x.txt") << "x";
         return symlink("../elsewhere", (d / "linked").c_str()) == 0;
     },
     nullptr, "linked: warning: symbolic link to a directory, skipped"},
    {"DanglingLink",
     [](const fs::path& d) { return symlink("nowhere", (d / "dangling").c_str()) == 0; }, nullptr,
     "dangling: warning: dangling symbolic link, skipped"},
    {"Fifo", [](const fs::path& d) { return mkfifo((d / "pipe").c_str(), 0644) == 0; }, nullptr,
     "pipe: warning: a FIFO, skipped: the archive holds regular files only"},
    {"Socket", [](const fs::path& d) { return makeSocket(d / "sock"); }, nullptr,
     "sock: warning: a socket, skipped"},
    {"Device",
     [](const fs::path& d) {
         // Making a device node takes privileges, so for an ordinary user this returns false and
         // the row is skipped.
         return mknod((d / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
     },
     nullptr, "null: warning: a character device, skipped"},
    {"EmptyDirectory",
     [](const fs::path& d) { return fs::create_directories(d / "hollow/deeper"); }, nullptr,
     "deeper: warning: empty directory, skipped: the archive has no entry for a directory"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, ArcbuildEntryKinds, ::testing::ValuesIn(ENTRY_KINDS),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart to the row LinkToFile, where the same link draws no remark without -v.
TEST_F(ArcbuildCli, VerboseNamesALinkStoredAsACopy) {
    sandbox.write("pkg/plain.txt", "plain");
    ASSERT_EQ(symlink("plain.txt", (sandbox / "pkg/alias.txt").c_str()), 0);
    const ToolRun r = run({"o.tsa", "-v", "--package", "1", "App", "pkg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("alias.txt: symbolic link to a file, stored as a copy of its target"),
              std::string::npos)
        << r.err;
}

TEST_F(ArcbuildCli, UnreadableEntryBelowThePackageIsNamed) {
    sandbox.write("pkg/open.txt", "open");
    sandbox.write("pkg/locked/sub/f.txt", "f");
    testsupport::ChildSpec launch;
    launch.argv = {ARCBUILD_PATH, "o.tsa", "--package", "1", "App", "pkg"};
    launch.cwd = sandbox.path();
    // Root passes over permission bits and could read the locked directory, so in that case the
    // program is run as the unprivileged user 65534 instead.
    if (geteuid() == 0) {
        // That user must own the tree, so that it can write the output and only the mode set below
        // stands in its way. lchown changes a link itself and not its target.
        for (const auto& e : fs::recursive_directory_iterator(sandbox.path()))
            ASSERT_EQ(lchown(e.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(sandbox.path().c_str(), 65534, 65534), 0);
        if (!testsupport::userCanRun(65534, ARCBUILD_PATH, {sandbox.path().string()}))
            GTEST_SKIP() << "the program cannot be run by an unprivileged user from here";
        launch.asUser = 65534;
    }
    // Mode 0 shuts out the owner too, which makes listing the directory fail with "Permission
    // denied".
    ASSERT_EQ(chmod((sandbox / "pkg/locked/sub").c_str(), 0), 0);
    const testsupport::ChildRun r = testsupport::runChild(launch);
    // Restored before the checks, so that the sandbox can be removed whatever they find.
    chmod((sandbox / "pkg/locked/sub").c_str(), 0700);
    EXPECT_EQ(r.end.exitStatus(), 1);
    EXPECT_NE(r.err.find("arcbuild: pkg/locked/sub: cannot be read (Permission denied)"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(sandbox / "o.tsa"));
}

// A run that was killed (SIGKILL leaves no chance to clean up) leaves its temporary beside the
// output; the next run for the same output removes it, but not one that a live run holds.
TEST_F(ArcbuildCli, RemovesTheTemporaryOfAKilledRun) {
    makeInputs();
    // Three names to tell apart: a stale temporary of this output, one that is locked, and one
    // that belongs to a different output.
    sandbox.write(".o.tsa.arcbuild-AbC123", "stale");
    sandbox.write(".o.tsa.arcbuild-LiVe42", "held");
    sandbox.write(".other.tsa.arcbuild-XyZ789", "another output's");
    // O_CLOEXEC keeps the descriptor out of the child. An flock lock belongs to the open file, so
    // an inherited copy would share it.
    const int held = open((sandbox / ".o.tsa.arcbuild-LiVe42").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The lock stands for a run still at work: its holder is this process, which stays alive while
    // arcbuild looks at the file.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const ToolRun r = run({"o.tsa", "-q", "--package", "1", "App", "app"});
    // Closing gives up the lock, so it must not happen before the run has ended.
    close(held);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(sandbox / ".o.tsa.arcbuild-AbC123"));
    EXPECT_TRUE(fs::exists(sandbox / ".o.tsa.arcbuild-LiVe42"));
    EXPECT_TRUE(fs::exists(sandbox / ".other.tsa.arcbuild-XyZ789"));
}

} // namespace
