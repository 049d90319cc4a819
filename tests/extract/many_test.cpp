// Extraction of a package with thousands of files: every file and every time stamp, files of one
// directory among others that leave it and come back, directories named in other cases, and
// existing files named in another case, rewritten rather than doubled.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/extract/fixture.h"
#include "tests/support/fdcount.h"

using namespace extract;

namespace {

constexpr int N = 3000;
constexpr std::int32_t T0 = 1500000000; // 2017-07-14

std::string numbered(const char* format, int i) {
    char name[64];
    std::snprintf(name, sizeof(name), format, i);
    return name;
}

Bytes contentOf(const std::string& name) {
    return Bytes(name.begin(), name.end());
}

class ExtractMany : public ExtractTest {};

TEST_F(ExtractMany, EveryFileAndStampOfThousandsInOneDirectory) {
    std::vector<arcbuild::FileSpec> files;
    std::map<std::string, std::pair<std::string, std::int32_t>> want; // host path: content, time
    auto add = [&](const std::string& name, const std::string& hostPath, bool stored) {
        const std::int32_t time = T0 + static_cast<std::int32_t>(files.size());
        const Bytes data = contentOf(name);
        files.push_back(stored ? storedFile(name, data, time) : bzip2File(name, data, time));
        want[hostPath] = {str(data), time};
    };
    for (int i = 0; i < N; ++i) {
        const std::string file = numbered("f%04d.dat", i);
        add("many\\" + file, "many/" + file, i % 7 != 0);
        // Every 500th file, the walk leaves the directory for another and comes back.
        if (i % 500 == 250) {
            const std::string other = numbered("x%d", i);
            add("Other\\" + other, "Other/" + other, true);
            add("OTHER\\deep\\" + other, "Other/deep/" + other, true); // the same directory
            add("more\\" + other, "more/" + other, true);              // as long a name as "many"
        }
    }
    // Existing files in another case are the ones the archive names.
    sandbox.write("out/many/F0007.DAT", std::string(5000, 'o'));
    sandbox.write("out/many/F2999.DAT", "old");
    want.erase("many/f0007.dat");
    want.erase("many/f2999.dat");
    want["many/F0007.DAT"] = {"many\\f0007.dat", T0 + 7};
    const std::int32_t lastTime = T0 + static_cast<std::int32_t>(files.size()) - 1;
    want["many/F2999.DAT"] = {"many\\f2999.dat", lastTime};
    writeArchive(build(onePackage(files)).bytes);

    const int descriptors = openDescriptors();
    Opened r(archivePath());
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.archive.unpack(TSARC_INSTALLER_PACKAGE), 0);
    r.archive.close();
    EXPECT_EQ(openDescriptors(), descriptors);

    std::vector<std::string> expected = {"Other/", "Other/deep/", "many/", "more/"};
    for (const auto& [path, content] : want)
        expected.push_back(path);
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(outListing(), expected);
    for (const auto& [path, what] : want) {
        struct stat st = {};
        ASSERT_EQ(stat((out() / path).c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mtime, what.second) << path;
        EXPECT_EQ(st.st_atime, what.second) << path;
        EXPECT_EQ(readOut(path), what.first) << path;
    }
}

} // namespace
