// The removal of a private directory whose subdirectories go side by side on several threads:
// every entry goes, from trees wide and deep, with the work shared out however it falls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/hostops.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;

class ThreadsRemoval : public testsupport::SandboxTest {};

TEST_F(ThreadsRemoval, WideTreesGoWhole) {
    for (int round = 0; round < 3; ++round) {
        const fs::path dir = sandbox / ("TSL0000000" + std::to_string(round));
        HPRIVDIR held = 0;
        ASSERT_EQ(HostCreatePrivateDir(dir.c_str(), &held), NO_ERROR);
        // 60 subdirectories of files, a few of them wide again, one of them deep.
        for (int i = 0; i < 60; ++i) {
            const fs::path sub = dir / "files" / ("d" + std::to_string(i));
            for (int j = 0; j < (i % 10 == 3 ? 8 : 1); ++j) {
                const fs::path leaf = sub / ("s" + std::to_string(j)) / (i == 9 ? "x/y/z" : "");
                fs::create_directories(leaf);
                for (int k = 0; k < 5; ++k)
                    std::ofstream(leaf / ("f" + std::to_string(k))) << i << j << k;
            }
        }
        EXPECT_EQ(HostRemovePrivateDir(held), NO_ERROR) << "round " << round;
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir))) << "round " << round;
    }
}

} // namespace
