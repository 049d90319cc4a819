// A whole stub run on the unpack path under valgrind's memcheck: opening its own archive,
// decompressing and writing the installer, probing it, starting and waiting for it, and
// deleting it again, with no invalid access and no leak.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/robust/stub_process.h"
#include "tests/stub/e2e_support.h"

namespace {

namespace fs = std::filesystem;

using RobustMemcheck = stubtest::StubEndToEnd;

TEST_F(RobustMemcheck, AFullUnpackRunHasNoMemoryError) {
    if (sizeof(void*) == 4)
        GTEST_SKIP() << "valgrind runs no i386 program here (its start-up needs the i386 C "
                        "library's debug symbols)";
    fs::path package = makePackage(startDir / "PKG.EXE",
                                   {stubtest::installerPackage("0.9.16"), stubtest::appPackage(1)});
    fs::path log = sandbox / "memcheck.log";
    std::vector<std::string> argv = {VALGRIND_EXE,
                                     "--error-exitcode=99",
                                     "--leak-check=full",
                                     "--errors-for-leak-kinds=definite,indirect",
                                     "--show-leak-kinds=definite,indirect",
                                     "--track-fds=no",
                                     "--log-file=" + log.string(),
                                     package.string()};

    pid_t pid = robusttest::spawn(argv, env, startDir, sandbox / "stub.stderr");
    EXPECT_TRUE(robusttest::awaitExit(pid, std::chrono::seconds(120)));
    stubtest::StubRun r = finish(pid);

    std::ifstream in(log);
    std::stringstream report;
    report << in.rdbuf();
    EXPECT_EQ(r.status, 0) << report.str();
    EXPECT_NE(report.str().find("ERROR SUMMARY: 0 errors"), std::string::npos) << report.str();
    EXPECT_EQ(r.errors, "Please wait while Tamsel unpacks itself...\n");
    // The run went the whole way: the installer ran on the stub and its files are gone again.
    auto rec = records();
    ASSERT_EQ(rec.size(), 1u) << r.errors;
    EXPECT_EQ(rec[0].args, (std::vector<std::string>{"-I", "-S", package.string()}));
    EXPECT_TRUE(fs::is_empty(tempDir));
}

} // namespace
