// The command-line contract every installed program keeps: --help on standard output with
// exit 0, --version with the project's version, a usage error on standard error with exit 2,
// and a failure as "program: file: reason" on standard error with exit 1. Each row of a table
// is a habit that users of the usual tools bring along: --opt=value, bundled and attached
// short options, "--", "-" for standard input.
#include <gtest/gtest.h>

#include <fstream>
#include <list>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/sandbox.h"
#include "tests/tools/bytes.h"
#include "tests/tools/tool_run.h"

namespace {

using tooltest::runTool;
using tooltest::ToolRun;

// The pointers are borrowed: gtest copies the rows and runs them later, so each text must be a
// literal or one that table() keeps alive.
struct Contract {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* out; // must appear on standard output; "" for nothing at all
    const char* err; // must appear on standard error; "" for nothing at all
};

// gtest finds this by argument lookup when it prints a parameter. Without it a failure would show
// the struct's raw bytes in place of the row's name.
void PrintTo(const Contract& c, std::ostream* os) {
    *os << c.name;
}

// A table per program; the program's path is the suite's parameter.
class ToolContract : public testsupport::SandboxTest,
                     public ::testing::WithParamInterface<std::pair<const char*, Contract>> {};

// Each row starts in a fresh sandbox with the same three inputs: junk.bin, app/a.txt and pkg.tsa.
// Rows name them by relative path, and rows about missing files rely on absent.tsa, absent.exe and
// nowhere not being created here.
TEST_P(ToolContract, KeepsTheConventions) {
    const auto& [program, c] = GetParam();
    sandbox.write("junk.bin", std::string(3000, 'j'));
    sandbox.write("app/a.txt", "alpha\n");
    const arcbuild::Bytes archive = arctest::smallArchive();
    ASSERT_FALSE(archive.empty());
    sandbox.write("pkg.tsa", std::vector<unsigned char>(archive.begin(), archive.end()));
    // The sandbox is the working directory, so messages quote the short names from the row and can
    // be compared without a temporary path.
    const ToolRun r = runTool(program, c.args, sandbox.path().string(), {{"DEMO_TARGET", "t"}});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // An empty text needs its own branch: find("") succeeds on any output, so the search alone
    // would never notice unwanted text.
    if (*c.out)
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    else
        EXPECT_EQ(r.out, "");
    if (*c.err)
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    else
        EXPECT_EQ(r.err, "");
}

// The leading space and the newline pin both ends of the version: it must directly follow the
// program's name and end the line, so a longer version string does not match.
const std::string VERSION = std::string(" ") + OS2STUB_VERSION + "\n";

// Puts the seven rows that hold for all programs in front of the program's own. The path starts
// the program, while the name is what its messages must begin with. A name in own must differ from
// the common ones, since gtest refuses duplicate test names within one instantiation.
std::vector<std::pair<const char*, Contract>> table(const char* program, const std::string& name,
                                                    std::vector<Contract> own) {
    // A vector would not do: a short string keeps its characters inside the object, so growth
    // would move them and leave the earlier c_str() pointers dangling. Each call adds four
    // strings, and earlier tables still point at theirs.
    static std::list<std::string> keep; // the texts outlive the table, and never move
    keep.push_back("usage: " + name);
    const char* usage = keep.back().c_str();
    keep.push_back(name + VERSION);
    const char* version = keep.back().c_str();
    keep.push_back(name + ": unrecognized option '--frobnicate'\n");
    const char* unknown = keep.back().c_str();
    keep.push_back(name + ": invalid option -- 'Z'\n");
    const char* invalid = keep.back().c_str();
    // The usage text appears in two roles: asked for, it goes to standard output with 0; caused by
    // missing arguments, it goes to standard error with 2. The other stream must stay empty in
    // both cases.
    std::vector<Contract> all = {
        {"Help", {"--help"}, 0, usage, ""},
        {"Version", {"--version"}, 0, version, ""},
        {"UnknownOption", {"--frobnicate"}, 2, "", unknown},
        {"UnknownShortOption", {"-Z"}, 2, "", invalid},
        {"HelpAbbreviated", {"--hel"}, 0, usage, ""},
        {"HelpWithValue", {"--help=x"}, 2, "", "option '--help' doesn't allow an argument"},
        {"NoArguments", {}, 2, "", usage},
    };
    all.insert(all.end(), own.begin(), own.end());
    std::vector<std::pair<const char*, Contract>> rows;
    for (const Contract& c : all)
        rows.emplace_back(program, c);
    return rows;
}

// The result becomes part of the test's name, so row names may hold just letters, digits and
// underscores.
std::string rowName(const ::testing::TestParamInfo<std::pair<const char*, Contract>>& info) {
    return info.param.second.name;
}

INSTANTIATE_TEST_SUITE_P(
    Arcbuild, ToolContract,
    ::testing::ValuesIn(
        table(ARCBUILD_PATH, "arcbuild",
              {{"MissingDirectory",
                {"o.tsa", "--package", "1", "App", "nowhere"},
                1,
                "",
                "arcbuild: nowhere: no such directory\n"},
               {"MissingPrefix",
                {"o.tsa", "--prefix", "absent.exe", "--package", "1", "App", "app"},
                1,
                "",
                "arcbuild: absent.exe: no such file\n"},
               {"ValueAfterEquals",
                {"o.tsa", "--prefix=junk.bin", "--package", "1", "App", "app"},
                0,
                "o.tsa: 1 package(s), 1 file(s)",
                ""},
               {"AbbreviatedOption",
                {"o.tsa", "--target=C:\\APP", "--package=1", "App", "app"},
                0,
                "o.tsa: 1 package(s)",
                ""},
               {"BundledFlags", {"-qv", "o.tsa", "--package", "1", "App", "app"}, 0, "a.txt", ""},
               {"OutputAfterDashes",
                {"--package", "1", "App", "app", "--", "o.tsa"},
                0,
                "o.tsa: 1 package(s)",
                ""},
               {"ValueMissing",
                {"o.tsa", "--package", "1", "App", "app", "--script"},
                2,
                "",
                "arcbuild: option '--script' requires an argument\n"},
               {"AmbiguousOption",
                {"o.tsa", "--info=x", "--package", "1", "App", "app"},
                2,
                "",
                "option '--info' is ambiguous"},
               {"StoredTwice",
                {"o.tsa", "--package", "1", "App", "app", "--stored", "--stored"},
                2,
                "",
                "--stored given twice for package 1"},
               {"PrefixTwice",
                {"o.tsa", "--prefix", "a", "--prefix", "b", "--package", "1", "App", "app"},
                2,
                "",
                "--prefix given twice"},
               {"StandardOutput",
                {"-", "--package", "1", "App", "app"},
                2,
                "",
                "OUT \"-\": standard output is not supported"}})),
    rowName);

// -x consumes the next word: in "-x pkg.tsa" the archive's name becomes the directory and ARCHIVE
// is left missing, whereas "-xout pkg.tsa" supplies both. "-lp1" reads as -l -p 1. BadPackageIndex
// expects 2 although junk.bin is no archive, so the index must be refused before the file's
// content is reported.
INSTANTIATE_TEST_SUITE_P(
    Arcinspect, ToolContract,
    ::testing::ValuesIn(table(
        ARCINSPECT_PATH, "arcinspect",
        {{"Missing", {"-l", "absent.tsa"}, 1, "", "arcinspect: absent.tsa: no such file"},
         {"NotAnArchive", {"-t", "junk.bin"}, 1, "", "arcinspect: junk.bin: not an archive"},
         {"ModesExcludeEachOther", {"-l", "-t", "junk.bin"}, 2, "", "exclude each other"},
         {"ExtractWithoutDirectory",
          {"junk.bin", "-x"},
          2,
          "",
          "arcinspect: option requires an argument -- 'x'\n"},
         {"ExtractTakesADirectory",
          {"-x", "pkg.tsa"},
          2,
          "",
          "ARCHIVE is missing (-x takes the directory to extract into: -x DIR ARCHIVE)"},
         {"BadPackageIndex", {"-p", "x1", "junk.bin"}, 2, "", "not a package index: x1"},
         {"BundledFlags", {"-tq", "pkg.tsa"}, 0, "No errors in 1 file", ""},
         {"LongList", {"--list", "pkg.tsa"}, 0, "a.txt", ""},
         {"LongTest", {"--test", "--package=1", "pkg.tsa"}, 0, "a.txt: OK", ""},
         {"AttachedPackage", {"-lp1", "pkg.tsa"}, 0, "a.txt", ""},
         {"AttachedDirectory", {"-q", "-xout", "pkg.tsa"}, 0, "", ""},
         {"LongExtract", {"--extract=out", "--overwrite", "-q", "--", "pkg.tsa"}, 0, "", ""},
         {"StandardInput", {"-l", "-"}, 2, "", "ARCHIVE \"-\": standard input is not supported"},
         {"TwoArchives", {"pkg.tsa", "junk.bin"}, 2, "", "only one ARCHIVE"}})),
    rowName);

// In TwoFiles neither a nor b exists, yet 2 is expected: the count of arguments has to be checked
// before a file is opened, or the result would be 1.
INSTANTIATE_TEST_SUITE_P(
    Exeinfo, ToolContract,
    ::testing::ValuesIn(
        table(EXEINFO_PATH, "exeinfo",
              {{"Missing", {"absent.exe"}, 1, "", "exeinfo: absent.exe: no such file\n"},
               {"NotAnExecutable",
                {"junk.bin"},
                1,
                "",
                "exeinfo: junk.bin: not an OS/2 executable: no \"MZ\", \"LX\" or \"LE\" header\n"},
               // A file named like an option is reached behind "--".
               {"FileAfterDashes", {"--", "--help"}, 1, "", "exeinfo: --help: no such file"},
               {"TwoFiles", {"a", "b"}, 2, "", "only one FILE"},
               {"StandardInput", {"-"}, 2, "", "FILE \"-\": standard input is not supported"}})),
    rowName);

// The version rows differ in how they miss three numbers: too few parts, a word, too many parts,
// an empty part. CannotCreate includes the system's own error text, so it depends on the C
// library's wording, and it requires that a missing parent directory is not created.
INSTANTIATE_TEST_SUITE_P(
    Mkexe, ToolContract,
    ::testing::ValuesIn(table(MKEXE_PATH, "mkexe",
                              {{"NoVersion", {"out.exe"}, 2, "", "OUT and VERSION"},
                               {"VersionTwoParts",
                                {"x.exe", "1.2"},
                                2,
                                "",
                                "mkexe: VERSION is not MAJOR.MINOR.REVISION (three numbers, "
                                "as 0.9.16): 1.2\n"},
                               {"VersionWord", {"x.exe", "banana"}, 2, "", "banana"},
                               {"VersionFourParts", {"x.exe", "1.2.3.4"}, 2, "", "1.2.3.4"},
                               {"VersionEmptyPart", {"x.exe", "1..3"}, 2, "", "1..3"},
                               {"Written", {"x.exe", "0.9.16"}, 0, "", ""},
                               {"CannotCreate",
                                {"nowhere/out.exe", "0.9.16"},
                                1,
                                "",
                                "mkexe: nowhere/out.exe: cannot be created (No such file or "
                                "directory)\n"}})),
    rowName);

// The first plain word is the installer's own name, the second the archive. NotAnArchive fills
// both streams: the banner is already out when opening fails.
INSTANTIATE_TEST_SUITE_P(
    DemoInstaller, ToolContract,
    ::testing::ValuesIn(table(DEMO_INSTALLER_PATH, "demo_installer",
                              {{"NotAnArchive",
                                {"TAMSEL.EXE", "-I", "junk.bin"},
                                1,
                                "Tamsel demo installer",
                                "demo_installer: junk.bin: cannot be opened: TSARC_NO_HEADER"},
                               {"AttachedInstalledDirectory",
                                {"-I", "-S", "-dC:\\TOOLS", "TAMSEL.EXE", "pkg.tsa"},
                                0,
                                "installed Tamsel C:\\TOOLS",
                                ""}})),
    rowName);

// The options named in a line of option names ("-x, --extract=DIR").
std::set<std::string> optionsIn(const std::string& names) {
    // A name must follow the line's start, a space or a comma, so a hyphen inside a word starts no
    // match. Group 2 leaves that separator out, and "=" ends the name: "-x, --extract=DIR" gives
    // "-x" and "--extract".
    static const std::regex option("(^|[ ,])(--?[A-Za-z0-9][A-Za-z0-9-]*)");
    std::set<std::string> found;
    for (std::sregex_iterator it(names.begin(), names.end(), option), end; it != end; ++it)
        found.insert((*it)[2]);
    return found;
}

// --help's option list: the names in front of each description.
std::set<std::string> helpOptions(const std::string& help) {
    std::set<std::string> found;
    // Without an "Options:" heading find() returns npos and substr() throws, which fails the test
    // instead of yielding an empty set.
    std::istringstream in(help.substr(help.find("Options:\n")));
    std::string line;
    // The first line read is the heading itself, which the indentation check skips. The first
    // blank line ends the list.
    while (std::getline(in, line) && !line.empty()) {
        // Two spaces introduce an item with a short option, six an item with just a long one.
        // Other lines continue a description, and options mentioned there must not count.
        if (line.rfind("  -", 0) != 0 && line.rfind("      --", 0) != 0)
            continue;
        // The search starts past the indentation, which would otherwise match at once. In "  -q,
        // --quiet  text" it starts at 4 and finds the gap at 13. A line without a description
        // gives npos, and substr() then takes it whole.
        const std::size_t gap = line.find("  ", 2 + line.find_first_not_of(' '));
        for (const std::string& o : optionsIn(line.substr(0, gap)))
            found.insert(o);
    }
    return found;
}

// The manual page's OPTIONS section, as formatted: each item's head is the line before its
// indented description.
std::set<std::string> manualOptions(const std::string& roff) {
    std::set<std::string> found;
    std::istringstream in(roff.substr(roff.find(".SH OPTIONS")));
    std::string line, previous;
    // Drops the ".SH OPTIONS" line, which would otherwise end the loop below on its first pass.
    std::getline(in, line);
    while (std::getline(in, line) && line.rfind(".SH", 0) != 0) {
        if (line == ".RS 4") {
            // Font changes go first, then escaped hyphens become plain ones: "\fB\-x\fR,
            // \fB\-\-extract\fR=DIR" turns into "-x, --extract=DIR". Left in, the backslashes
            // would keep optionsIn from matching.
            const std::string plain =
                std::regex_replace(std::regex_replace(previous, std::regex("\\\\f[BIR]"), ""),
                                   std::regex("\\\\-"), "-");
            for (const std::string& o : optionsIn(plain))
                found.insert(o);
        }
        previous = line;
    }
    return found;
}

// The pair is the program's path and its manual page's name without the section suffix.
class HelpAndManual : public testsupport::SandboxTest,
                      public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(HelpAndManual, NameTheSameOptions) {
    const auto& [program, page] = GetParam();
    const ToolRun r = runTool(program, {"--help"}, sandbox.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(std::string(MAN_DIR) + "/" + page + ".1");
    ASSERT_TRUE(in) << page;
    std::stringstream roff;
    roff << in.rdbuf();
    const std::set<std::string> help = helpOptions(r.out);
    // Two empty sets would compare equal, so this first proves that the help text was really
    // parsed.
    EXPECT_TRUE(help.count("--help") && help.count("--version")) << r.out;
    // Comparing whole sets catches both directions: an option the page lacks and one that --help
    // lacks.
    EXPECT_EQ(help, manualOptions(roff.str())) << r.out;
}

// The page name doubles as the test's name, so it is bound to gtest's letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Programs, HelpAndManual,
                         ::testing::Values(std::make_pair(ARCBUILD_PATH, "arcbuild"),
                                           std::make_pair(ARCINSPECT_PATH, "arcinspect"),
                                           std::make_pair(EXEINFO_PATH, "exeinfo"),
                                           std::make_pair(MKEXE_PATH, "mkexe"),
                                           std::make_pair(DEMO_INSTALLER_PATH, "demo_installer")),
                         [](const auto& info) { return std::string(info.param.second); });

} // namespace
