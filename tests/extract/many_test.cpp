// Extraction of a package with thousands of files: every file and every time stamp, files of one
// directory among others that leave it and come back, directories named in other cases, and
// existing files named in another case, rewritten rather than doubled; files that alternate
// between directories, with the directories opened once each, also under a low descriptor
// limit; a directory removed between two of its files; and the archive read in blocks, not
// file by file.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/doubles/rtfault.h"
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

// Host path below out: content and time stamp.
typedef std::map<std::string, std::pair<std::string, std::int32_t>> Wanted;

class ExtractMany : public ExtractTest {
  protected:
    // Every wanted file below out has its content and both times.
    void expectFiles(const Wanted& want) {
        for (const auto& [path, what] : want) {
            struct stat st = {};
            ASSERT_EQ(stat((out() / path).c_str(), &st), 0) << path;
            EXPECT_EQ(st.st_mtime, what.second) << path;
            EXPECT_EQ(st.st_atime, what.second) << path;
            EXPECT_EQ(readOut(path), what.first) << path;
        }
    }
};

TEST_F(ExtractMany, EveryFileAndStampOfThousandsInOneDirectory) {
    std::vector<arcbuild::FileSpec> files;
    Wanted want;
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
    expectFiles(want);
}

// A package whose files are dealt out in turn from dirs directories, perDir files each: the
// first file of every directory, then the second of each, and so on. Every third directory
// lies one level deeper, below a directory of its own that holds files too.
struct Dealt {
    std::vector<arcbuild::FileSpec> files;
    Wanted want;
    std::size_t directories = 0;
};

Dealt dealtPackage(int dirs, int perDir) {
    Dealt d;
    for (int k = 0; k < perDir; ++k)
        for (int j = 0; j < dirs; ++j) {
            const std::string dir =
                j % 3 == 2 ? numbered("d%02d\\inner", j - 1) : numbered("d%02d", j);
            const std::string name = dir + numbered("\\f%03d", k);
            const std::int32_t time = T0 + static_cast<std::int32_t>(d.files.size());
            const Bytes data = contentOf(name);
            d.files.push_back(k % 2 ? bzip2File(name, data, time) : storedFile(name, data, time));
            std::string host = name;
            std::replace(host.begin(), host.end(), '\\', '/');
            d.want[host] = {str(data), time};
        }
    d.directories = static_cast<std::size_t>(dirs);
    return d;
}

class ExtractAlternating : public ExtractMany {
  protected:
    void TearDown() override {
        rtClearFaults();
        ExtractMany::TearDown();
    }
    // Removes everything below out, the current directory.
    void emptyOut() {
        for (const auto& entry : std::filesystem::directory_iterator(out()))
            std::filesystem::remove_all(entry.path());
    }
    // Extracts d into an emptied out and checks every file and stamp; gives the directory
    // opens it took.
    std::uint32_t extractAndCheck(const Dealt& d) {
        emptyOut();
        writeArchive(build(onePackage(d.files)).bytes);
        Opened r(archivePath());
        EXPECT_EQ(r.status, 0);
        rtClearFaults();
        EXPECT_EQ(r.archive.unpack(TSARC_INSTALLER_PACKAGE), 0);
        const std::uint32_t opens = rtFaultCalls(RT_FAULT_OPEN_DIR);
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(out()))
            files += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, d.want.size());
        expectFiles(d.want);
        return opens;
    }
};

// Returning to a directory costs no open: the root and each directory are opened once, however
// many files the package holds.
TEST_F(ExtractAlternating, EachDirectoryIsOpenedOnceWhateverTheNumberOfFiles) {
    const int descriptors = openDescriptors();
    const Dealt few = dealtPackage(30, 2);
    EXPECT_EQ(extractAndCheck(few), few.directories + 1);
    const Dealt many = dealtPackage(30, 40);
    EXPECT_EQ(extractAndCheck(many), many.directories + 1);
    EXPECT_EQ(openDescriptors(), descriptors);
}

// The headers and data of small files are read in blocks: opening and extracting read as many
// times as the archive has blocks of EXTRACT_BUFFER_SIZE bytes, not once or twice per file, and
// going from one small file to the next costs no seek.
TEST_F(ExtractAlternating, ReadsGrowWithTheBytesNotTheFiles) {
    const Dealt d = dealtPackage(30, 40);
    const Bytes bytes = build(onePackage(d.files)).bytes;
    writeArchive(bytes);
    const std::uint32_t blocks = static_cast<std::uint32_t>(bytes.size() / EXTRACT_BUFFER_SIZE) + 1;
    ASSERT_LT(blocks * 20, d.files.size()); // far fewer blocks than files
    rtClearFaults();
    Opened r(archivePath());
    ASSERT_EQ(r.status, 0);
    // Beside the catalogue's blocks, a few reads and seeks of the headers in front of it.
    EXPECT_LE(rtFaultCalls(RT_FAULT_READ), blocks + 8);
    EXPECT_LE(rtFaultCalls(RT_FAULT_SEEK), 8u);
    rtClearFaults();
    EXPECT_EQ(r.archive.unpack(TSARC_INSTALLER_PACKAGE), 0);
    EXPECT_LE(rtFaultCalls(RT_FAULT_READ), blocks);
    EXPECT_LE(rtFaultCalls(RT_FAULT_SEEK), 2u); // to the first header; behind the last file
    expectFiles(d.want);
}

// Restores the soft descriptor limit that a test lowered.
struct LowerDescriptorLimit {
    rlimit saved = {};
    explicit LowerDescriptorLimit(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit low = saved;
        low.rlim_cur = soft;
        setrlimit(RLIMIT_NOFILE, &low);
    }
    ~LowerDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved); }
};

class ExtractLowLimit : public ExtractAlternating, public ::testing::WithParamInterface<rlim_t> {};

// More directories than half of a low descriptor limit: the ones used least recently are closed
// to make room and opened again when their turn comes, and every file still lands whole; at 36
// the table holds two directories below the root, so a nested directory and its parent fill it.
TEST_P(ExtractLowLimit, BoundsTheDirectoriesHeld) {
    const rlim_t LIMIT = GetParam();
    const int descriptors = openDescriptors();
    ASSERT_LT(descriptors, 16);
    const Dealt d = dealtPackage(45, 4);
    int most = 0;
    Recorder rec;
    rec.next = [&](const TSFileHeader&) {
        most = std::max(most, openDescriptors() - 1); // the listing's own
        return TSACT_EXTRACT;
    };
    std::uint32_t opens = 0;
    {
        const LowerDescriptorLimit low(LIMIT);
        emptyOut();
        writeArchive(build(onePackage(d.files)).bytes);
        Opened r(archivePath());
        ASSERT_EQ(r.status, 0);
        rec.attach(r.archive);
        rtClearFaults();
        EXPECT_EQ(r.archive.unpack(TSARC_INSTALLER_PACKAGE), 0);
        opens = rtFaultCalls(RT_FAULT_OPEN_DIR);
    }
    EXPECT_EQ(rec.causes, std::vector<TSDecodeResult>{});
    EXPECT_LE(most - descriptors, static_cast<int>(LIMIT / 2));
    EXPECT_GT(opens, d.directories + 1); // some were closed and opened again
    EXPECT_EQ(openDescriptors(), descriptors);
    expectFiles(d.want);
}

INSTANTIATE_TEST_SUITE_P(Limits, ExtractLowLimit, ::testing::Values(rlim_t(64), rlim_t(36)));

// A directory that someone removes between two of its files is not made again: its next file
// fails, in directory order and in alternating order alike, and the other directory's files land.
TEST_F(ExtractAlternating, ADirectoryRemovedBetweenTwoOfItsFilesIsNotMadeAgain) {
    const std::vector<std::vector<std::string>> orders = {
        {"a\\1", "a\\2", "b\\1", "b\\2"},
        {"a\\1", "b\\1", "a\\2", "b\\2"},
    };
    for (const std::vector<std::string>& order : orders) {
        emptyOut();
        std::vector<arcbuild::FileSpec> files;
        for (const std::string& name : order)
            files.push_back(storedFile(name, contentOf(name), T0));
        writeArchive(build(onePackage(files)).bytes);
        Opened r(archivePath());
        ASSERT_EQ(r.status, 0);
        Recorder rec;
        rec.next = [&](const TSFileHeader& h) {
            if (std::string(h.name) == "a\\2")
                std::filesystem::remove_all(out() / "a");
            return TSACT_EXTRACT;
        };
        rec.attach(r.archive);
        EXPECT_EQ(r.archive.unpack(TSARC_INSTALLER_PACKAGE), 0);
        EXPECT_EQ(rec.causes, std::vector<TSDecodeResult>{outcome(TSOutcome::OPEN_FAILED)})
            << order[1];
        EXPECT_EQ(outListing(), (std::vector<std::string>{"b/", "b/1", "b/2"})) << order[1];
    }
}

} // namespace
