// arcbuild on trees as authors have them: names OS/2 cannot create, code pages, the
// installer's companions, excluded entries, followed links, the output inside the tree, times
// outside the format's range, the checksum line and the progress line. Each case runs the
// installed program on a sandbox tree and reads back what it wrote with the archive reader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "tests/support/archives.h"
#include "tests/support/child.h"
#include "tests/support/exefixture.h"
#include "tests/support/sandbox.h"
#include "tests/tools/tool_run.h"

namespace fs = std::filesystem;

namespace {

using tooltest::ToolRun;

struct Stored {
    std::string name;
    std::int32_t time;
};

void collect(TSFileHeader* header, void* user) {
    static_cast<std::vector<Stored>*>(user)->push_back(
        {std::string(header->name), std::int32_t(header->fileTime)});
}

// What the archive holds, in its order, as the reader sees it.
std::vector<Stored> storedFiles(const fs::path& archive) {
    testsupport::OpenedArchive r(archive.string());
    EXPECT_EQ(r.status, 0) << archive;
    std::vector<Stored> out;
    if (r.status != 0)
        return out;
    for (BSRoot* item : r.archive.packHeaders)
        r.archive.walkFileHeaders(static_cast<TSPackHeaderLI*>(item)->data, collect, &out);
    return out;
}

std::vector<std::string> storedNames(const fs::path& archive) {
    std::vector<std::string> names;
    for (const Stored& s : storedFiles(archive))
        names.push_back(s.name);
    return names;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class RealTree : public testsupport::SandboxTest {
  protected:
    ToolRun run(const std::vector<std::string>& args, const tooltest::Env& env = {}) {
        return tooltest::runTool(ARCBUILD_PATH, args, sandbox.path().string(), env);
    }
    // Builds o.tsa from app/ with the extra options.
    ToolRun buildApp(std::vector<std::string> extra = {}, const tooltest::Env& env = {}) {
        std::vector<std::string> args{"o.tsa", "--package", "1", "App", "app"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args, env);
    }
    void link(const std::string& target, const std::string& at) {
        fs::create_directories((sandbox / at).parent_path());
        fs::create_symlink(target, sandbox / at);
    }
};

// Each class of name that OS/2 cannot create is refused by name, while a name close to it
// that OS/2 takes is not; left out with --exclude, the build goes through and keeps it.
struct NameCase {
    const char* label;
    const char* bad;
    const char* fine;
    const char* reason;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

std::string archiveName(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// A pattern that matches text alone.
std::string literalPattern(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '*' || c == '?' || c == '[' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

class Os2Names : public RealTree, public ::testing::WithParamInterface<NameCase> {};

TEST_P(Os2Names, AreRefusedByNameBesideAFineOne) {
    const NameCase& c = GetParam();
    sandbox.write(std::string("app/") + c.bad, "bad");
    sandbox.write(std::string("app/") + c.fine, "fine");
    const ToolRun refused = buildApp();
    EXPECT_EQ(refused.status, 1);
    const std::string bad = archiveName(c.bad), fine = archiveName(c.fine);
    if (bad.find('\x07') == std::string::npos) {
        EXPECT_NE(refused.err.find("arcbuild: " + bad + " (package 1): "), std::string::npos)
            << refused.err;
    }
    EXPECT_NE(refused.err.find(c.reason), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find(fine), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("not written: 1 refused"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(sandbox / "o.tsa"));

    const ToolRun kept = buildApp({"--exclude", literalPattern(c.bad)});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(storedNames(sandbox / "o.tsa"), std::vector<std::string>{fine});
}

const NameCase NAME_CASES[] = {
    {"Device", "CON", "CONS", "names a device on OS/2"},
    {"DeviceWithExtension", "aux.txt", "auxiliary.txt", "names a device on OS/2"},
    {"DeviceInLowerCase", "nul", "null", "names a device on OS/2"},
    {"NumberedDevice", "Com1.log", "com10.log", "names a device on OS/2"},
    {"Printer", "lpt9", "lpt0", "names a device on OS/2"},
    {"DollarDevice", "clock$.dat", "clock.dat", "names a device on OS/2"},
    {"DeviceAsDirectory", "prn/readme.txt", "prnt/readme.txt", "names a device on OS/2"},
    {"Less", "a<b", "a-b", "name holds \"<\""},
    {"Greater", "a>b", "a=b", "name holds \">\""},
    {"Star", "st*ar", "star", "name holds \"*\""},
    {"Quote", "q\"uote", "q'uote", "name holds \"\"\""},
    {"Bar", "x|y", "x!y", "name holds \"|\""},
    {"Question", "what?", "what!", "name holds \"?\""},
    {"TrailingDot", "dot.", "dot.txt", "ends in a dot or a space"},
    {"TrailingSpace", "space ", "space_", "ends in a dot or a space"},
    {"DirectoryWithTrailingDot", "etc./x", "etc/x", "ends in a dot or a space"},
    {"ControlCharacter", "bell\x07", "belt", "control character"},
};

INSTANTIATE_TEST_SUITE_P(Arcbuild, Os2Names, ::testing::ValuesIn(NAME_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

// Every refused name and every clash of a tree is reported in one run.
TEST_F(RealTree, ReportsEveryRefusalOfATreeInOneRun) {
    for (const char* name : {"doc/html/index.html", "doc/html/Index.html", "doc/README",
                             "doc/readme", "CON", "what?", "kept.txt"})
        sandbox.write(std::string("app/") + name, name);
    const ToolRun r = buildApp();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("doc\\html\\index.html (package 1): differs only in case"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("doc\\readme (package 1): differs only in case"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("CON (package 1)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("what? (package 1)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not written: 4 refused"), std::string::npos) << r.err;
}

// Names outside ASCII are converted to the code page the package is for; what it cannot hold
// is refused by name.
struct CodePageCase {
    const char* label;
    const char* codePage;
    std::string name;   // as UTF-8
    std::string stored; // the bytes in the archive; empty: refused
};

void PrintTo(const CodePageCase& c, std::ostream* os) {
    *os << c.label;
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

class CodePages : public RealTree, public ::testing::WithParamInterface<CodePageCase> {};

TEST_P(CodePages, ConvertWhatTheyHoldAndRefuseTheRest) {
    const CodePageCase& c = GetParam();
    sandbox.write("app/" + c.name, "x");
    const ToolRun r = buildApp({"--codepage", c.codePage}, {{"LC_ALL", "C.UTF-8"}});
    if (!c.stored.empty()) {
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(storedNames(sandbox / "o.tsa"), std::vector<std::string>{c.stored});
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.name + " (package 1)"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("has no place in CP"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(sandbox / "o.tsa"));
    }
}

const CodePageCase CODE_PAGE_CASES[] = {
    {"Cp850Latin", "850", "\xc3\x9cn\xc3\xaf.txt", "\x9an\x8b.txt"},
    {"Cp850ByItsIconvName", "IBM850", "caf\xc3\xa9", "caf\x82"},
    {"Cp850LacksCyrillic", "850", "\xd0\x9f\xd1\x80\xd0\xb8", ""},
    // 401 bytes here, 201 in the code page: the path limit counts the bytes stored.
    {"Cp850LongNameFitsOnceConverted", "850",
     repeated("\xc3\xa9", 100) + "/" + repeated("\xc3\xa9", 100),
     std::string(100, '\x82') + "\\" + std::string(100, '\x82')},
    {"Cp866Cyrillic", "866", "\xd0\x9f\xd1\x80\xd0\xb8.txt", "\x8f\xe0\xa8.txt"},
    {"Cp866LacksDiaeresis", "866", "na\xc3\xafve", ""},
};

INSTANTIATE_TEST_SUITE_P(Arcbuild, CodePages, ::testing::ValuesIn(CODE_PAGE_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

// OS/2 compares names without regard to case in its code page too: two names that differ only
// in the case of a letter outside ASCII clash once converted.
TEST_F(RealTree, NamesThatDifferOnlyInTheCodePagesCaseClash) {
    sandbox.write("app/\xc3\xa9t\xc3\xa9.txt", "lower");   // ete, with accents
    sandbox.write("app/\xc3\x89t\xc3\xa9.txt", "upper");   // Ete
    sandbox.write("app/\xc3\xbf.txt", "y with diaeresis"); // its capital is not in CP850
    const ToolRun r = buildApp({"--codepage", "850"}, {{"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\xc3\xa9t\xc3\xa9.txt (package 1): differs only in case from "
                         "\xc3\x89t\xc3\xa9.txt"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("not written: 1 refused"), std::string::npos) << r.err;
}

// Without --codepage, names outside ASCII draw one warning for them all, which says how to
// choose a code page; --werror refuses. A code page iconv does not know is a usage error.
TEST_F(RealTree, NamesOutsideAsciiWithoutACodePageWarnOnce) {
    for (const char* name : {"\xc3\x9cn\xc3\xaf.txt", "caf\xc3\xa9", "d\xc3\xa9j\xc3\xa0"})
        sandbox.write(std::string("app/") + name, "x");
    const ToolRun r = buildApp();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(r.err, "warning:"), 1u) << r.err;
    EXPECT_NE(r.err.find("(as do 2 more names): stored as they stand"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--codepage N"), std::string::npos) << r.err;
    EXPECT_EQ(buildApp({"--werror"}).status, 1);

    const ToolRun unknown = buildApp({"--codepage", "99999"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("iconv knows no code page CP99999"), std::string::npos)
        << unknown.err;
}

// Package 30000 needs the installer's program and each of its companions; the settings file
// is optional.
class InstallerCompanions : public RealTree, public ::testing::WithParamInterface<const char*> {};

TEST_P(InstallerCompanions, EachMissingOneIsNamed) {
    const std::string missing = GetParam();
    sandbox.write("inst/tamsel.exe", testsupport::makeInstallerExe("0.9.16"));
    for (const char* name : {"tsartl.dll", "tamsel.hlp", "tamsel.tmf"})
        if (missing != name)
            sandbox.write(std::string("inst/") + name, name);
    const std::vector<std::string> args{"o.tsa", "--package", "30000", "Tamsel", "inst"};
    const ToolRun r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "arcbuild: package 30000: warning: has no " + missing +
                         ", one of the installer's files (tamsel.exe, tsartl.dll, tamsel.hlp, "
                         "tamsel.tmf, tamsel.ini): the installer needs it beside tamsel.exe\n");
    std::vector<std::string> strict = args;
    strict.push_back("--werror");
    EXPECT_EQ(run(strict).status, 1);
}

INSTANTIATE_TEST_SUITE_P(Arcbuild, InstallerCompanions,
                         ::testing::Values("tsartl.dll", "tamsel.hlp", "tamsel.tmf"),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '.', '_');
                             return n;
                         });

// --exclude matches as tar's does: the whole path below DIR or any tail of it from a
// component on, with shell wildcards that cross "/"; a matched directory is not entered.
// --exclude-from takes one pattern a line.
struct ExcludeCase {
    const char* label;
    std::vector<std::string> options;
    std::vector<std::string> kept;
};

void PrintTo(const ExcludeCase& c, std::ostream* os) {
    *os << c.label;
}

class Excludes : public RealTree, public ::testing::WithParamInterface<ExcludeCase> {};

TEST_P(Excludes, LeaveOutWhatMatches) {
    for (const char* name : {"doc/html/index.html", "doc/Index.html", "doc/a.txt", "src/a.c",
                             "src/a.o", "src/sub/b.o", "top.o"})
        sandbox.write(std::string("app/") + name, name);
    sandbox.write("patterns", "*.o\r\n\ndoc/html\n");
    const ToolRun r = buildApp(GetParam().options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(storedNames(sandbox / "o.tsa"), GetParam().kept);
}

const ExcludeCase EXCLUDE_CASES[] = {
    {"WholePath",
     {"--exclude", "doc/Index.html"},
     {"doc\\a.txt", "doc\\html\\index.html", "src\\a.c", "src\\a.o", "src\\sub\\b.o", "top.o"}},
    {"DirectoryByName",
     {"--exclude", "html", "--exclude", "src"},
     {"doc\\Index.html", "doc\\a.txt", "top.o"}},
    {"WildcardAtAnyDepth", {"--exclude", "*.o", "--exclude=*.html"}, {"doc\\a.txt", "src\\a.c"}},
    {"WildcardCrossesSlash", {"--exclude", "doc/*", "--exclude", "src*o"}, {"src\\a.c", "top.o"}},
    {"FromAFile", {"--exclude-from", "patterns"}, {"doc\\Index.html", "doc\\a.txt", "src\\a.c"}},
};

INSTANTIATE_TEST_SUITE_P(Arcbuild, Excludes, ::testing::ValuesIn(EXCLUDE_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(RealTree, ExcludeFromAMissingFileFails) {
    sandbox.write("app/a.txt", "a");
    const ToolRun r = buildApp({"--exclude-from", "absent"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("arcbuild: absent: no such file"), std::string::npos) << r.err;
}

// Links to files are stored as copies either way; -L follows links to directories too; a
// link that leads back into its own path refuses the build by name.
struct LinkCase {
    const char* label;
    bool dereference;
    int status;
    std::vector<std::string> kept; // when built
    const char* message;           // on standard error
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.label;
}

class Links : public RealTree, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(Links, AreFollowedAsAsked) {
    const LinkCase& c = GetParam();
    sandbox.write("app/real/a.txt", "a");
    sandbox.write("outside/b.txt", "b");
    link("real/a.txt", "app/file-link");
    link("../outside", "app/dir-link");
    if (std::string(c.label).find("Loop") != std::string::npos)
        link("..", "app/real/loop");
    std::vector<std::string> extra;
    if (c.dereference)
        extra.push_back("-L");
    const ToolRun r = buildApp(extra);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.status == 0) {
        EXPECT_EQ(storedNames(sandbox / "o.tsa"), c.kept);
    } else {
        EXPECT_FALSE(fs::exists(sandbox / "o.tsa"));
    }
}

const LinkCase LINK_CASES[] = {
    {"WithoutFollowing",
     false,
     0,
     {"file-link", "real\\a.txt"},
     "app/dir-link: warning: symbolic link to a directory, skipped"},
    {"Following", true, 0, {"dir-link\\b.txt", "file-link", "real\\a.txt"}, ""},
    {"LoopWithoutFollowing", false, 0, {"file-link", "real\\a.txt"}, "(-v names each)"},
    {"LoopFollowed",
     true,
     1,
     {},
     "app/real/loop: symbolic link leads back to a directory that contains it"},
};

INSTANTIATE_TEST_SUITE_P(Arcbuild, Links, ::testing::ValuesIn(LINK_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

// 50 skipped links make one warning with the count and what to do; -v names each.
TEST_F(RealTree, SkippedEntriesAreSummarisedByKind) {
    sandbox.write("app/a.txt", "a");
    fs::create_directories(sandbox / "target");
    for (int i = 0; i < 50; ++i)
        link("../../target", "app/links/l" + std::to_string(i));
    link("nowhere", "app/dangling");
    const ToolRun r = buildApp();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(r.err, "\n"), 2u) << r.err;
    EXPECT_NE(r.err.find("warning: 50 symbolic links to directories skipped, the first "
                         "app/links/l0: -L follows them"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("app/dangling: warning: dangling symbolic link, skipped"),
              std::string::npos)
        << r.err;
    const ToolRun verbose = buildApp({"-v"});
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_EQ(count(verbose.err, "symbolic link to a directory, skipped"), 50u) << verbose.err;
    EXPECT_EQ(buildApp({"--werror"}).status, 1);
}

// The output inside the tree is never packed: a second build gives the first one's bytes, and
// a temporary that a killed run left there is not packed either.
TEST_F(RealTree, TheOutputInsideTheTreeIsLeftOut) {
    sandbox.write("stub.exe", testsupport::makeInstallerExe("0.9.16", "stub"));
    sandbox.write("app/a.txt", "a");
    const std::vector<std::string> args{"app/setup.exe", "--prefix", "stub.exe", "--package", "1",
                                        "App",           "app"};
    ASSERT_EQ(run(args).status, 0);
    const std::string first = sandbox.read("app/setup.exe");
    sandbox.write("app/.setup.exe.arcbuild-Ab12Cd", "left by a killed run");
    const ToolRun again = run(args);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("app/setup.exe: the archive being written, left out"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(sandbox.read("app/setup.exe"), first);
}

// Times before 1970 and after 2038-01-19 03:14:07 UTC are stored as the nearest end of the
// range, with a warning that names it; --werror refuses.
TEST_F(RealTree, TimesOutsideTheRangeAreClampedWithAWarning) {
    const struct {
        const char* name;
        time_t time;
        std::int32_t stored;
    } cases[] = {
        {"before.txt", -1, 0},
        {"first.txt", 0, 0},
        {"last.txt", 2147483647, 2147483647},
        {"after.txt", time_t(2147483648LL), 2147483647},
    };
    // A 32-bit time_t (the i386 build) cannot hold a time after 2038 at all.
    const bool wideTime = sizeof(time_t) >= 8;
    const std::size_t count = wideTime ? std::size(cases) : std::size(cases) - 1;
    for (const auto& c : cases) {
        if (!wideTime && std::string(c.name) == "after.txt")
            continue;
        const fs::path p = sandbox.write(std::string("app/") + c.name, c.name);
        struct timespec times[2] = {{c.time, 0}, {c.time, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
    }
    const ToolRun r = buildApp();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string warning =
        wideTime ? "warning: 2 files with a modification time outside what the archive holds, "
                   "the first app/after.txt: stored as the nearest end of "
                 : "app/before.txt: warning: modification time -1 seconds since 1970 is "
                   "outside what the archive holds (";
    EXPECT_NE(r.err.find(warning + "1970-01-01 00:00:00 to 2038-01-19 03:14:07 UTC"),
              std::string::npos)
        << r.err;
    const std::vector<Stored> stored = storedFiles(sandbox / "o.tsa");
    ASSERT_EQ(stored.size(), count);
    for (const auto& c : cases) {
        if (!wideTime && std::string(c.name) == "after.txt")
            continue;
        const auto it = std::find_if(stored.begin(), stored.end(),
                                     [&](const Stored& s) { return s.name == c.name; });
        ASSERT_NE(it, stored.end()) << c.name;
        EXPECT_EQ(it->time, c.stored) << c.name;
    }
    EXPECT_EQ(buildApp({"--werror"}).status, 1);
}

// The summary's last line is what sha256sum prints for the file, and sha256sum -c takes it.
TEST_F(RealTree, TheChecksumLineIsTakenBySha256sum) {
    sandbox.write("app/a.txt", "a");
    fs::create_directories(sandbox / "out dir");
    const ToolRun r = run({"out dir/setup.tsa", "--package", "1", "App", "app"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t last = r.out.rfind('\n', r.out.size() - 2) + 1;
    const std::string line = r.out.substr(last);
    EXPECT_EQ(line.find("  out dir/setup.tsa\n"), 64u) << line;
    sandbox.write("SHA256SUMS", line);
    const testsupport::ChildRun check = testsupport::runShell(
        "cd " + testsupport::shellQuoted(sandbox.path().string()) + " && sha256sum -c SHA256SUMS");
    EXPECT_EQ(check.end.exitStatus(), 0) << check.out << check.err;
    EXPECT_EQ(check.out, "out dir/setup.tsa: OK\n");

    // A byte changed after the build fails the check.
    const int fd = open((sandbox / "out dir/setup.tsa").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "Z", 1, 600), 1);
    close(fd);
    const testsupport::ChildRun changed = testsupport::runShell(
        "cd " + testsupport::shellQuoted(sandbox.path().string()) + " && sha256sum -c SHA256SUMS");
    EXPECT_NE(changed.end.exitStatus(), 0);
}

// On a terminal the progress line is redrawn a few times a second at most, not once a file.
TEST_F(RealTree, TheProgressLineIsRedrawnAFewTimesASecond) {
    for (int i = 0; i < 400; ++i)
        sandbox.write("app/f" + std::to_string(i), std::string(2000, char('a' + i % 26)));
    const auto start = std::chrono::steady_clock::now();
    const ToolRun r =
        tooltest::runOnTerminal(ARCBUILD_PATH, {"o.tsa", "-j", "1", "--package", "1", "App", "app"},
                                sandbox.path().string());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.status, 0) << r.out;
    const std::size_t redraws = count(r.out, "\rpackage 1 App:");
    EXPECT_GE(redraws, 1u);
    EXPECT_LE(double(redraws), 5 * seconds + 2) << redraws << " redraws in " << seconds << " s";
}

// Each source file is looked at once by path (the walk's lstat) and opened once; its size and
// time are read from the open file, so the header describes the bytes that were read.
TEST_F(RealTree, EachSourceIsLookedAtOnceAndOpenedOnce) {
    for (const char* name : {"a.txt", "sub/b.txt", "sub/deeper/c.txt"})
        sandbox.write(std::string("app/") + name, std::string(3000, name[0]));
    // The leak checker stops the threads with ptrace, which a traced process cannot take.
    const testsupport::ChildRun traced = testsupport::runShell(
        "cd " + testsupport::shellQuoted(sandbox.path().string()) +
        " && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 " +
        testsupport::shellQuoted(STRACE_PATH) + " -f -qq -o trace -e trace=%file,%stat " +
        testsupport::shellQuoted(ARCBUILD_PATH) + " -q o.tsa --package 1 App app");
    ASSERT_EQ(traced.end.exitStatus(), 0) << traced.err;
    const std::string trace = sandbox.read("trace");
    for (const char* name : {"a.txt", "sub/b.txt", "sub/deeper/c.txt"}) {
        std::size_t looks = 0, opens = 0;
        const std::string quoted = std::string("\"app/") + name + "\"";
        for (std::size_t at = trace.find(quoted); at != std::string::npos;
             at = trace.find(quoted, at + 1)) {
            const std::size_t line = trace.rfind('\n', at) + 1;
            const std::string call = trace.substr(line, at - line);
            if (call.find("open") != std::string::npos)
                ++opens;
            else
                ++looks;
        }
        EXPECT_EQ(looks, 1u) << name << "\n" << trace;
        EXPECT_EQ(opens, 1u) << name << "\n" << trace;
    }
}

} // namespace
