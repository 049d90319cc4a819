// Every path that a program takes, given something that it cannot use: a directory where a
// file is expected (and a file where a directory is), a missing path, one that cannot be read
// and a FIFO. Each ends with "program: path: reason" and exit 1, never an abort or a hang.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <list>

#include "tests/support/child.h"
#include "tests/support/sandbox.h"
#include "tests/tools/bytes.h"

namespace fs = std::filesystem;

namespace {

enum class Kind { DIRECTORY, FILE, MISSING, UNREADABLE, FIFO };

struct PathCase {
    const char* name;
    const char* program;
    std::vector<std::string> args; // "@" stands for the path under test
    Kind kind;
    const char* reason;
    // Makes a difference to the test for Kind::UNREADABLE alone: true puts the directory locked
    // under test, false the file locked/f.txt in it.
    bool wantsDirectory = false; // the path names a directory to read or to write into
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr uid_t NOBODY = 65534;

class ToolPaths : public testsupport::SandboxTest, public ::testing::WithParamInterface<PathCase> {
  protected:
    // The path of the kind asked for, below the sandbox.
    std::string make(Kind kind) {
        // Paths are returned relative to the sandbox, which is also the child's working directory,
        // so the program is given the same short form that the test looks for in its message.
        switch (kind) {
        case Kind::DIRECTORY:
            fs::create_directories(sandbox / "dir/inner");
            sandbox.write("dir/inner/f.txt", "f");
            return "dir";
        case Kind::FILE:
            sandbox.write("plain.txt", "plain");
            return "plain.txt";
        case Kind::MISSING:
            return "absent";
        case Kind::UNREADABLE:
            sandbox.write("locked/f.txt", "f");
            // A directory without permissions for those who expect one, else a file.
            return "locked";
        case Kind::FIFO:
            // EXPECT, since the ASSERT macros return without a value and cannot stand in a
            // function that gives a string.
            EXPECT_EQ(mkfifo((sandbox / "fifo").c_str(), 0666), 0);
            return "fifo";
        }
        return "";
    }
};

TEST_P(ToolPaths, NameThePathAndSayWhy) {
    const PathCase& c = GetParam();
    // The package directory and the archive are good in every case, so the path under test is the
    // only thing left to complain about.
    sandbox.write("app/a.txt", "alpha\n");
    const arcbuild::Bytes archive = arctest::smallArchive();
    ASSERT_FALSE(archive.empty());
    sandbox.write("pkg.tsa", std::vector<unsigned char>(archive.begin(), archive.end()));
    std::string path = make(c.kind);
    if (c.kind == Kind::UNREADABLE && !c.wantsDirectory)
        path = "locked/f.txt";

    testsupport::ChildSpec launch;
    launch.argv = {c.program};
    for (const std::string& a : c.args)
        launch.argv.push_back(a == "@" ? path : a);
    launch.env = {"DEMO_TARGET=" + (sandbox / "target").string()};
    launch.cwd = sandbox.path();
    // Root reads everything: the programs run as an ordinary user, who owns the sandbox but
    // not the permissions taken away.
    if (geteuid() == 0) {
        for (const auto& e : fs::recursive_directory_iterator(sandbox.path()))
            ASSERT_EQ(lchown(e.path().c_str(), NOBODY, NOBODY), 0);
        // The recursive iterator does not yield the directory it starts from, so the sandbox
        // itself is handed over separately.
        ASSERT_EQ(chown(sandbox.path().c_str(), NOBODY, NOBODY), 0);
        if (!testsupport::userCanRun(NOBODY, launch.argv[0], {sandbox.path().string()}))
            GTEST_SKIP() << "the program cannot be run by an unprivileged user from here";
        launch.asUser = NOBODY;
    }
    // Comes last, after the files are written and the owners changed: an ordinary user could no
    // longer enter a directory locked earlier.
    if (c.kind == Kind::UNREADABLE) {
        ASSERT_EQ(chmod((sandbox / path).c_str(), 0), 0);
    }
    // Opening a FIFO for reading normally blocks until somebody opens it for writing, which nobody
    // does here; the ten seconds turn such a hang into a failed test.
    const testsupport::ChildRun r = testsupport::runChild(launch, std::chrono::seconds(10));
    // Gives the owner access again, without which an ordinary user could not empty the locked
    // directory. For a missing path the call fails, and its result is ignored.
    chmod((sandbox / path).c_str(), 0700);
    EXPECT_FALSE(r.end.timedOut);
    EXPECT_EQ(r.end.exitStatus(), 1) << r.err;
    const std::string program = fs::path(c.program).filename().string();
    // The builder's binary may be called arcbuild_cli, but it names itself arcbuild in its
    // messages. For ArcbuildPrefixMissing the text sought is "arcbuild: absent: no such file".
    const std::string expected =
        (program == "arcbuild_cli" ? "arcbuild" : program) + ": " + path + ": " + c.reason;
    EXPECT_NE(r.err.find(expected), std::string::npos) << "expected " << expected << "\n" << r.err;
    // The GNU C++ runtime prints these words when an exception is not caught.
    EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
}

// A file where a file is expected: the same four answers for every such path.
std::vector<PathCase> fileCases(const char* name, const char* program,
                                std::vector<std::string> args) {
    // PathCase keeps a bare pointer to its name, so the strings must live until the tests have
    // run, hence static. A list does not move its elements as it grows; in a vector, a
    // reallocation would leave earlier rows with dangling pointers.
    static std::list<std::string> names;
    std::vector<PathCase> rows;
    const std::pair<Kind, const char*> kinds[] = {
        {Kind::DIRECTORY, "is a directory"},
        {Kind::MISSING, "no such file"},
        {Kind::UNREADABLE, "cannot be read (Permission denied)"},
        {Kind::FIFO, "is a FIFO, not a regular file"},
    };
    // Paired with kinds by position, and the loop's 4 counts both; a new kind needs an entry in
    // each and a higher bound.
    const char* const suffixes[] = {"Directory", "Missing", "Unreadable", "Fifo"};
    for (int i = 0; i < 4; ++i) {
        names.push_back(std::string(name) + suffixes[i]);
        rows.push_back({names.back().c_str(), program, args, kinds[i].first, kinds[i].second});
    }
    return rows;
}

std::vector<PathCase> allCases() {
    std::vector<PathCase> rows;
    auto add = [&](std::vector<PathCase> more) {
        rows.insert(rows.end(), more.begin(), more.end());
    };
    const std::vector<std::string> package = {"--package", "1", "A", "app"};
    // Wraps options in an otherwise complete builder call: --prefix @ becomes o.tsa --prefix @
    // --package 1 A app.
    auto with = [&](std::vector<std::string> head) {
        head.insert(head.begin(), "o.tsa");
        head.insert(head.end(), package.begin(), package.end());
        return head;
    };
    add(fileCases("ArcbuildPrefix", ARCBUILD_PATH, with({"--prefix", "@"})));
    add(fileCases("ArcbuildScript", ARCBUILD_PATH, with({"--script", "@"})));
    add(fileCases("ArcbuildExtData", ARCBUILD_PATH, with({"--ext-data", "@"})));
    add(fileCases("ArcinspectArchive", ARCINSPECT_PATH, {"-t", "@"}));
    add(fileCases("Exeinfo", EXEINFO_PATH, {"@"}));
    add(fileCases("DemoInstallerArchive", DEMO_INSTALLER_PATH, {"-I", "TAMSEL.EXE", "@"}));
    const std::vector<std::string> dirArgs = {"o.tsa", "--package", "1", "A", "@"};
    // Where a directory is wanted, the reason also says what was found instead. An extraction
    // target is written to, so its unreadable case expects "cannot be written". The rows for
    // output files leave wantsDirectory at false.
    add({{"ArcbuildPackageFile", ARCBUILD_PATH, dirArgs, Kind::FILE,
          "is not a directory (it is a regular file)", true},
         {"ArcbuildPackageMissing", ARCBUILD_PATH, dirArgs, Kind::MISSING, "no such directory",
          true},
         {"ArcbuildPackageUnreadable", ARCBUILD_PATH, dirArgs, Kind::UNREADABLE,
          "cannot be read (Permission denied)", true},
         {"ArcbuildPackageFifo", ARCBUILD_PATH, dirArgs, Kind::FIFO,
          "is not a directory (it is a FIFO)", true},
         {"ArcbuildOutDirectory",
          ARCBUILD_PATH,
          {"@", "--package", "1", "A", "app"},
          Kind::DIRECTORY,
          "is a directory"},
         {"ArcbuildOutFifo",
          ARCBUILD_PATH,
          {"@", "--package", "1", "A", "app"},
          Kind::FIFO,
          "is a FIFO, not a regular file"},
         {"ArcinspectExtractFile",
          ARCINSPECT_PATH,
          {"-x", "@", "pkg.tsa"},
          Kind::FILE,
          "is not a directory (it is a regular file)",
          true},
         {"ArcinspectExtractFifo",
          ARCINSPECT_PATH,
          {"-x", "@", "pkg.tsa"},
          Kind::FIFO,
          "is not a directory (it is a FIFO)",
          true},
         {"ArcinspectExtractUnwritable",
          ARCINSPECT_PATH,
          {"-x", "@", "pkg.tsa"},
          Kind::UNREADABLE,
          "cannot be written (Permission denied)",
          true},
         {"MkexeOutDirectory", MKEXE_PATH, {"@", "0.9.16"}, Kind::DIRECTORY, "is a directory"},
         {"MkexeOutFifo",
          MKEXE_PATH,
          {"@", "0.9.16"},
          Kind::FIFO,
          "is a FIFO, not a regular file"}});
    return rows;
}

// The row's name becomes part of the test's name, so it must be unique and free of spaces and
// dashes.
INSTANTIATE_TEST_SUITE_P(Tools, ToolPaths, ::testing::ValuesIn(allCases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
