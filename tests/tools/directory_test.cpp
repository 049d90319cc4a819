// Reading a package from a directory tree in the sandbox, and the whole-file helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>

#include "tests/support/sandbox.h"
#include "tests/tools/bytes.h"

namespace {

using arcbuild::Bytes;

// Checks two groups of file-system helpers against real files in the sandbox. packageFromDirectory
// has to turn a directory tree into a package recipe with sorted backslash names, source paths,
// modification times and one method. writeFile and readFile have to move whole files and refuse
// paths they can't serve. The tree test depends on setMtime, which gives files fixed times, so the
// expected values don't depend on when the test runs.
void setMtime(const std::filesystem::path& p, time_t t) {
    struct timespec times[2];
    times[0].tv_sec = t;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    // A failed ASSERT returns from this helper only. The calling test goes on and reports wrong
    // times as well.
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

class ArcbuildDirectory : public testsupport::SandboxTest {};

TEST_F(ArcbuildDirectory, ReadsTreeSortedWithBackslashNames) {
    // The files are created in reverse of the expected order, each with its own time, so neither
    // creation order nor a mixed-up time can pass.
    setMtime(sandbox.write("tree/b.txt", "bee"), 1000000000);
    setMtime(sandbox.write("tree/a/z.bin", std::vector<unsigned char>{0, 1, 2}), 1100000000);
    setMtime(sandbox.write("tree/a/c/d.txt", ""), 1200000000);
    // Directories without files must add no entry: the count below stays 3.
    std::filesystem::create_directories(sandbox / "tree/empty/deeper");

    arcbuild::PackageSpec p;
    std::string error;
    ASSERT_TRUE(arcbuild::packageFromDirectory((sandbox / "tree").string(), 30000, "Tamsel",
                                               arcbuild::METHOD_STORED, p, &error))
        << error;
    EXPECT_EQ(p.index, 30000);
    EXPECT_EQ(p.name, "Tamsel");
    ASSERT_EQ(p.files.size(), 3u);
    EXPECT_EQ(p.files[0].name, "a\\c\\d.txt");
    EXPECT_EQ(p.files[1].name, "a\\z.bin");
    EXPECT_EQ(p.files[2].name, "b.txt");
    // The files are named as sources, read only when the archive is written.
    EXPECT_EQ(p.files[0].source, (sandbox / "tree/a/c/d.txt").string());
    EXPECT_EQ(p.files[1].source, (sandbox / "tree/a/z.bin").string());
    EXPECT_EQ(p.files[2].source, (sandbox / "tree/b.txt").string());
    for (const auto& f : p.files)
        EXPECT_TRUE(f.data.empty());
    EXPECT_EQ(p.files[0].fileTime, 1200000000);
    EXPECT_EQ(p.files[1].fileTime, 1100000000);
    EXPECT_EQ(p.files[2].fileTime, 1000000000);
    for (const auto& f : p.files)
        EXPECT_EQ(f.method, arcbuild::METHOD_STORED);
}

TEST_F(ArcbuildDirectory, MethodAppliesToEveryFile) {
    sandbox.write("t/x", "x");
    sandbox.write("t/y/z", "z");
    arcbuild::PackageSpec p;
    // The null error pointer covers a caller that wants no message.
    ASSERT_TRUE(arcbuild::packageFromDirectory((sandbox / "t").string(), 1, "n",
                                               arcbuild::METHOD_BZIP2, p, nullptr));
    ASSERT_EQ(p.files.size(), 2u);
    EXPECT_EQ(p.files[0].method, arcbuild::METHOD_BZIP2);
    EXPECT_EQ(p.files[1].method, arcbuild::METHOD_BZIP2);
}

TEST_F(ArcbuildDirectory, RefusesMissingAndEmptyDirectories) {
    // hollow holds a subdirectory but no file, which must be refused just like a missing path or a
    // plain file.
    std::filesystem::create_directories(sandbox / "hollow/sub");
    sandbox.write("plain.txt", "not a directory");
    for (const char* dir : {"missing", "hollow", "plain.txt"}) {
        arcbuild::PackageSpec p;
        std::string error;
        EXPECT_FALSE(arcbuild::packageFromDirectory((sandbox / dir).string(), 1, "n",
                                                    arcbuild::METHOD_BZIP2, p, &error))
            << dir;
        EXPECT_FALSE(error.empty()) << dir;
    }
}

TEST_F(ArcbuildDirectory, WriteFileReplacesWholeAndLeavesNoTemporary) {
    const std::string path = (sandbox / "out.bin").string();
    ASSERT_TRUE(arcbuild::writeFile(path, Bytes(5000, 'a')));
    // The second content is shorter on purpose: overwriting in place without truncating would
    // leave 4997 old bytes behind the 3 new ones.
    ASSERT_TRUE(arcbuild::writeFile(path, Bytes{1, 2, 3}));
    Bytes back;
    ASSERT_TRUE(arcbuild::readFile(path, back));
    EXPECT_EQ(back, (Bytes{1, 2, 3}));
    // The listing covers the whole sandbox, so a temporary file left beside out.bin would show up
    // here.
    EXPECT_EQ(sandbox.listing(), std::vector<std::string>{"out.bin"});

    // Missing parent directories are not created; the write fails instead.
    EXPECT_FALSE(arcbuild::writeFile((sandbox / "no/such/dir/f").string(), Bytes{1}));
    EXPECT_FALSE(arcbuild::readFile((sandbox / "absent").string(), back));
    EXPECT_EQ(back, (Bytes{1, 2, 3})) << "a failed read must leave the output alone";
}

} // namespace
