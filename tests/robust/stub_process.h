// Process handling for the robustness tests of the stub: starting it (also as another user),
// waiting for its end with a deadline, and looking at it through /proc while it runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/stub/e2e_support.h"
#include "tests/support/child.h"

namespace robusttest {

// A stub run that takes longer has hung: it is killed and fails the test.
constexpr std::chrono::seconds RUN_LIMIT(60);

// Users that root runs the stub as, or gives files to.
constexpr uid_t NOBODY = 65534;
constexpr uid_t STRANGER = 65533; // a user who is neither the victim nor root

// Starts argv[0] with exactly env, in cwd, standard input and output on /dev/null and standard
// error into errPath. With asUser the child gives up root for that user and group (and no
// supplementary groups) before the exec. Returns the child's pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::filesystem::path& cwd, const std::filesystem::path& errPath,
            std::optional<uid_t> asUser = std::nullopt);

// Waiting for a child: past its limit awaitExit kills it and gives false, so that a run that
// hangs fails instead of blocking the suite; hasEnded leaves it waitable.
using testsupport::awaitExit;
using testsupport::hasEnded;

// Whether pid sits in a blocking wait for a child process: poll or ppoll (on a pidfd), wait4
// or waitid.
bool inChildWait(pid_t pid);

// The number of descriptors that pid has open; -1 when /proc cannot tell.
int openDescriptors(pid_t pid);

// Whether a process with that pid exists (a zombie counts as ended).
bool isRunning(pid_t pid);

// The end-to-end fixture for runs of the stub as another user.
class UserRunTest : public stubtest::StubEndToEnd {
  protected:
    // Runs exe in the start directory, as victim when given; a run past RUN_LIMIT is killed and
    // fails the test.
    stubtest::StubRun runAs(const std::filesystem::path& exe,
                            std::optional<uid_t> victim = std::nullopt);
    // The whole sandbox goes to user, who must then be able to run the stub and the stand-in and
    // write into the sandbox, the start directory and each of alsoWritable.
    bool handOver(uid_t user, const std::filesystem::path& package,
                  const std::vector<std::filesystem::path>& alsoWritable = {});
};

} // namespace robusttest
