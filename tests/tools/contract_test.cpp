// The command-line contract every installed program keeps: --help on standard output with
// exit 0, --version with the project's version, a usage error on standard error with exit 2,
// and a failure as "program: file: reason" on standard error with exit 1.
#include <gtest/gtest.h>

#include <list>

#include "tests/support/sandbox.h"
#include "tests/tools/tool_run.h"

namespace {

using tooltest::runTool;
using tooltest::ToolRun;

struct Contract {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* out; // must appear on standard output; "" for nothing at all
    const char* err; // must appear on standard error; "" for nothing at all
};

void PrintTo(const Contract& c, std::ostream* os) {
    *os << c.name;
}

// A table per program; the program's path is the suite's parameter.
class ToolContract : public testsupport::SandboxTest,
                     public ::testing::WithParamInterface<std::pair<const char*, Contract>> {};

TEST_P(ToolContract, KeepsTheConventions) {
    const auto& [program, c] = GetParam();
    sandbox.write("junk.bin", std::string(3000, 'j'));
    const ToolRun r = runTool(program, c.args, sandbox.path().string(), {{"DEMO_TARGET", "t"}});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (*c.out)
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    else
        EXPECT_EQ(r.out, "");
    if (*c.err)
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    else
        EXPECT_EQ(r.err, "");
}

const std::string VERSION = std::string(" ") + OS2STUB_VERSION + "\n";

std::vector<std::pair<const char*, Contract>> table(const char* program, const std::string& name,
                                                    std::vector<Contract> own) {
    static std::list<std::string> keep; // the texts outlive the table, and never move
    keep.push_back("usage: " + name);
    const char* usage = keep.back().c_str();
    keep.push_back(name + VERSION);
    const char* version = keep.back().c_str();
    keep.push_back(name + ": unknown option: --frobnicate\n");
    const char* unknown = keep.back().c_str();
    std::vector<Contract> all = {
        {"Help", {"--help"}, 0, usage, ""},
        {"Version", {"--version"}, 0, version, ""},
        {"UnknownOption", {"--frobnicate"}, 2, "", unknown},
        {"NoArguments", {}, 2, "", usage},
    };
    all.insert(all.end(), own.begin(), own.end());
    std::vector<std::pair<const char*, Contract>> rows;
    for (const Contract& c : all)
        rows.emplace_back(program, c);
    return rows;
}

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
                "arcbuild: nowhere: not a directory\n"},
               {"MissingPrefix",
                {"o.tsa", "--prefix", "absent.exe", "--package", "1", "App", "."},
                1,
                "",
                "arcbuild: absent.exe: cannot be read (No such file or directory)\n"}})),
    rowName);

INSTANTIATE_TEST_SUITE_P(
    Arcinspect, ToolContract,
    ::testing::ValuesIn(
        table(ARCINSPECT_PATH, "arcinspect",
              {{"Missing",
                {"-l", "absent.tsa"},
                1,
                "",
                "arcinspect: absent.tsa: no such file; reader status 15015 TSARC_OPEN_FAILED\n"},
               {"NotAnArchive", {"-t", "junk.bin"}, 1, "", "arcinspect: junk.bin: not an archive"},
               {"ModesExcludeEachOther", {"-l", "-t", "junk.bin"}, 2, "", "exclude each other"},
               {"ExtractWithoutDirectory", {"junk.bin", "-x"}, 2, "", "-x needs a value"},
               {"BadPackageIndex", {"-p", "x1", "junk.bin"}, 2, "", "not a package index: x1"}})),
    rowName);

INSTANTIATE_TEST_SUITE_P(
    Exeinfo, ToolContract,
    ::testing::ValuesIn(
        table(EXEINFO_PATH, "exeinfo",
              {{"Missing",
                {"absent.exe"},
                1,
                "",
                "exeinfo: absent.exe: cannot be read: 110 ERROR_OPEN_FAILED (No such file or "
                "directory)\n"},
               {"NotAnExecutable",
                {"junk.bin"},
                1,
                "",
                "exeinfo: junk.bin: not an executable (191 ERROR_INVALID_EXE_SIGNATURE)\n"},
               // A file named like an option is reached behind "--".
               {"FileAfterDashes", {"--", "--help"}, 1, "", "exeinfo: --help: cannot be read"},
               {"TwoFiles", {"a", "b"}, 2, "", "only one FILE"}})),
    rowName);

INSTANTIATE_TEST_SUITE_P(
    Mkexe, ToolContract,
    ::testing::ValuesIn(table(MKEXE_PATH, "mkexe",
                              {{"NoVersion", {"out.exe"}, 2, "", "OUT and VERSION"},
                               {"CannotCreate",
                                {"nowhere/out.exe", "0.9.16"},
                                1,
                                "",
                                "mkexe: nowhere/out.exe: cannot be created (No such file or "
                                "directory)\n"}})),
    rowName);

INSTANTIATE_TEST_SUITE_P(
    DemoInstaller, ToolContract,
    ::testing::ValuesIn(table(DEMO_INSTALLER_PATH, "demo_installer",
                              {{"NotAnArchive",
                                {"TAMSEL.EXE", "-I", "junk.bin"},
                                1,
                                "Tamsel demo installer",
                                "demo_installer: junk.bin: cannot be opened: TSARC_NO_HEADER"}})),
    rowName);

} // namespace
