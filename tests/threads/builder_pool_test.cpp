// The builder's workers: whatever the number of threads and however tight the limits on how
// far they run ahead, the archive is the bytes that one thread writes (copies of a file
// included); a file that fails is reported as one thread reports it; an interrupt leaves
// nothing behind; the directories read on several threads give the walk what one thread gives.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/support/bytes.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"
#include "tests/threads/interrupt.h"
#include "tools/arcbuild/arcbuild.h"
#include "tools/arcbuild/filedata.h"

namespace {

namespace fs = std::filesystem;
using arcbuild::Bytes;
using testsupport::noise;

// Numbered lines: bzip2 shrinks them, but every block has work in it.
Bytes text(std::size_t n, std::uint32_t seed = 0) {
    std::string s;
    for (std::uint32_t i = seed; s.size() < n; ++i)
        s += "entry " + std::to_string(i * 7919u % 100003u) + " of the sample\r\n";
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

// Files of every kind the workers handle: compressed, stored after a failed try (one of them
// over several chunks, so that the try is dropped after pieces were queued), stored at once,
// empty, and a compressed one of several chunks.
std::vector<std::pair<std::string, Bytes>> mixedFiles(std::size_t count) {
    std::vector<std::pair<std::string, Bytes>> files;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
        if (i % 50 == 0)
            files.emplace_back(name + ".empty", Bytes());
        else if (i % 50 == 1)
            files.emplace_back(name + ".tiny", Bytes{'x', '\n'});
        else if (i % 5 == 0)
            files.emplace_back(name + ".bin", noise(i * 131 % 9000 + 20, std::uint32_t(i)));
        else
            files.emplace_back(name + ".txt", text(i * 397 % 20000 + 1, std::uint32_t(i)));
    }
    files.emplace_back("big/text.txt", text(5 * arcbuild::CHUNK / 2));
    files.emplace_back("big/noise.bin", noise(3 * arcbuild::CHUNK / 2, 99));
    return files;
}

// A DataOut that keeps each file's data as they stand after every restart.
class Collected : public arcbuild::DataOut {
  public:
    bool write(const std::uint8_t* p, std::size_t n) override {
        bytes.insert(bytes.end(), p, p + n);
        return true;
    }
    bool restart() override {
        bytes.clear();
        ++restarts;
        return true;
    }
    Bytes bytes;
    int restarts = 0;
};

struct FileResult {
    Bytes data;
    std::int16_t method;
    std::uint32_t origSize, compSize, crc;
    bool operator==(const FileResult& o) const {
        return data == o.data && method == o.method && origSize == o.origSize &&
               compSize == o.compSize && crc == o.crc;
    }
};

struct Limits {
    const char* name;
    arcbuild::PoolLimits limits;
};

void PrintTo(const Limits& c, std::ostream* os) {
    *os << c.name;
}

class PoolAhead : public ::testing::TestWithParam<Limits> {};

// Runs every file of packages through FileData and gives what reached the output.
std::vector<FileResult> produce(const std::vector<arcbuild::PackageSpec>& packages,
                                unsigned workers, const arcbuild::PoolLimits& limits,
                                int* restarts) {
    std::vector<std::vector<std::uint64_t>> sizes;
    std::size_t count = 0;
    for (const arcbuild::PackageSpec& p : packages) {
        sizes.emplace_back();
        for (const arcbuild::FileSpec& f : p.files)
            sizes.back().push_back(f.data.size());
        count += p.files.size();
    }
    arcbuild::FileData data(packages, sizes, workers, limits);
    std::vector<FileResult> out;
    *restarts = 0;
    for (std::size_t i = 0; i < count; ++i) {
        Collected c;
        arcbuild::DataFields f;
        std::string error;
        EXPECT_TRUE(data.writeNext(c, f, &error)) << error;
        out.push_back({c.bytes, f.method, f.origSize, f.compSize, f.crc});
        *restarts += c.restarts;
    }
    return out;
}

// Whatever the limits, the workers hand over each file's data as one thread makes them; an
// empty package between two others is passed over.
TEST_P(PoolAhead, WorkersGiveWhatOneThreadGives) {
    std::vector<arcbuild::PackageSpec> packages(3);
    for (const auto& nf : mixedFiles(60)) {
        arcbuild::FileSpec f;
        f.name = nf.first;
        f.data = nf.second;
        f.storeUnlessSmaller = true;
        f.bzipBlockSize = 1 + int(packages[0].files.size() % 9);
        packages[packages[0].files.size() < 40 ? 0 : 2].files.push_back(f);
    }
    int alone = 0, pooled = 0;
    const std::vector<FileResult> want = produce(packages, 1, arcbuild::PoolLimits(), &alone);
    ASSERT_GT(alone, 0) << "no file took the stored path after a try";
    EXPECT_TRUE(produce(packages, 4, GetParam().limits, &pooled) == want);
    EXPECT_EQ(pooled, alone);
}

INSTANTIATE_TEST_SUITE_P(Limits, PoolAhead,
                         ::testing::Values(Limits{"OneFileOneByte", {1, 1, 1}},
                                           Limits{"TwoFilesSmallBudget", {2, 65536, 1}},
                                           Limits{"Defaults", arcbuild::PoolLimits()}),
                         [](const auto& info) { return std::string(info.param.name); });

// Files of the same size, most of them copies, each get the data they get alone, on one
// thread and on four: copies across packages, of a file stored after a try, of one over
// several chunks; and beside them files of the same size that differ in one byte, in the block
// size that holds them, or in whether they may be stored.
TEST(PoolRepeats, CopiesGetWhatEachGetsAlone) {
    const Bytes doc = text(3000, 7), big = text(3 * arcbuild::CHUNK / 2, 5);
    const Bytes rnd = noise(5000, 3), bigRnd = noise(3 * arcbuild::CHUNK / 2, 4);
    Bytes docOther = doc, bigOther = big;
    docOther[1500] ^= 1;
    bigOther[arcbuild::CHUNK + 10] ^= 1;
    struct Entry {
        std::size_t package;
        const Bytes* data;
        int blockSize;
        bool storeUnlessSmaller;
    };
    const Entry entries[] = {
        {0, &doc, 9, true},      {0, &rnd, 9, true},    {0, &big, 9, true}, {0, &docOther, 9, true},
        {0, &bigRnd, 9, true},   {1, &doc, 9, true},    {1, &big, 2, true}, {1, &rnd, 9, false},
        {1, &bigOther, 9, true}, {2, &rnd, 9, true},    {2, &big, 9, true}, {2, &doc, 1, true},
        {2, &doc, 9, true},      {2, &bigRnd, 9, true},
    };
    std::vector<arcbuild::PackageSpec> packages(3);
    std::vector<FileResult> alone;
    arcbuild::Buffers bufs;
    for (const Entry& e : entries) {
        arcbuild::FileSpec f;
        f.name = "f" + std::to_string(packages[e.package].files.size());
        f.data = *e.data;
        f.bzipBlockSize = e.blockSize;
        f.storeUnlessSmaller = e.storeUnlessSmaller;
        packages[e.package].files.push_back(f);
    }
    for (const arcbuild::PackageSpec& p : packages)
        for (const arcbuild::FileSpec& f : p.files) {
            Collected c;
            arcbuild::DataFields d;
            std::string error;
            ASSERT_TRUE(arcbuild::writeData(f, f.data.size(), c, bufs, d, &error)) << error;
            alone.push_back({c.bytes, d.method, d.origSize, d.compSize, d.crc});
        }
    ASSERT_EQ(alone[1].method, arcbuild::METHOD_STORED);
    ASSERT_EQ(alone[4].method, arcbuild::METHOD_STORED);
    ASSERT_NE(alone[2].data, alone[6].data) << "the block sizes give the same stream";
    for (unsigned workers : {1u, 4u}) {
        int restarts = 0;
        EXPECT_TRUE(produce(packages, workers, arcbuild::PoolLimits(), &restarts) == alone)
            << workers << " workers";
    }
}

// A file whose size the directory entry misstates, as a file that grows while it is read:
// reading it fails. Two such files with messages of their own.
const char* const GROWS = "/proc/self/status";
const char* const GROWS_TOO = "/proc/self/stat";

struct Failure {
    const char* name;
    std::map<std::size_t, const char*> failing; // file position -> source
    bool fullDisk;                              // the archive goes to /dev/full
    const char* message;
};

void PrintTo(const Failure& c, std::ostream* os) {
    *os << c.name;
}

class BuildFailures : public testsupport::SandboxTest,
                      public ::testing::WithParamInterface<Failure> {
  protected:
    arcbuild::ArchiveSpec recipe() {
        arcbuild::ArchiveSpec r;
        r.packages.resize(1);
        r.packages[0].index = 1;
        r.packages[0].name = "app";
        for (std::size_t i = 0; i < 40; ++i) {
            arcbuild::FileSpec f;
            f.name = "f" + std::to_string(i);
            const auto failing = GetParam().failing.find(i);
            f.source = failing != GetParam().failing.end()
                           ? std::string(failing->second)
                           : sandbox.write("in/" + f.name, text(200000, std::uint32_t(i))).string();
            f.storeUnlessSmaller = true;
            r.packages[0].files.push_back(f);
        }
        return r;
    }

    // Builds with jobs threads; the builder's message.
    std::string buildFails(unsigned jobs) {
        arcbuild::ArchiveSpec r = recipe();
        r.jobs = jobs;
        std::string error;
        if (GetParam().fullDisk) {
            const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
            EXPECT_GE(fd, 0);
            EXPECT_FALSE(arcbuild::buildTo(fd, r, {}, nullptr, &error));
            close(fd);
        } else {
            Bytes out{'o', 'l', 'd'};
            EXPECT_FALSE(arcbuild::build(r, {}, out, nullptr, &error));
            EXPECT_EQ(out, (Bytes{'o', 'l', 'd'}));
        }
        return error;
    }
};

// The first file in order that fails is the one reported, with one thread's message, while the
// workers are still busy with the files behind it.
TEST_P(BuildFailures, FailAsOneThreadDoes) {
    const std::string alone = buildFails(1);
    EXPECT_EQ(alone, GetParam().message);
    EXPECT_EQ(buildFails(8), alone);
}

const std::string GROWS_MESSAGE = std::string(GROWS) + ": changed size while the archive was built";
const std::string GROWS_TOO_MESSAGE =
    std::string(GROWS_TOO) + ": changed size while the archive was built";

INSTANTIATE_TEST_SUITE_P(
    Cases, BuildFailures,
    ::testing::Values(
        Failure{"FirstFile", {{0, GROWS}}, false, GROWS_MESSAGE.c_str()},
        Failure{"MiddleFile", {{20, GROWS}}, false, GROWS_MESSAGE.c_str()},
        Failure{"LastFile", {{39, GROWS}}, false, GROWS_MESSAGE.c_str()},
        Failure{"EarlierOfTwo", {{12, GROWS_TOO}, {30, GROWS}}, false, GROWS_TOO_MESSAGE.c_str()},
        Failure{"FullDisk", {}, true, "the archive cannot be written: No space left on device"}),
    [](const auto& info) { return std::string(info.param.name); });

class ArcbuildTree : public testsupport::SandboxTest {};

struct WalkResult {
    bool ok;
    std::string error;
    std::vector<std::string> files; // name, source, size and time of each
    std::vector<std::string> notes; // kind, path and text of each
};

WalkResult walkWith(const fs::path& dir, const arcbuild::WalkRules& rules) {
    WalkResult r;
    arcbuild::PackageSpec p;
    std::vector<arcbuild::EntryNote> notes;
    r.ok = arcbuild::packageFromDirectory(dir.string(), 1, "n", arcbuild::METHOD_BZIP2, rules, p,
                                          &r.error, &notes);
    for (const arcbuild::FileSpec& f : p.files)
        r.files.push_back(f.name + " " + f.source + " " + std::to_string(f.sourceSize) + " " +
                          std::to_string(f.fileTime));
    for (const arcbuild::EntryNote& n : notes)
        r.notes.push_back(std::to_string(int(n.kind)) + " " + n.path + " " + n.what);
    return r;
}

// The directories read ahead on several threads give the walk what one thread gives: the same
// files, notes and refusal, with links followed or not, entries left out, a loop, and a tree
// wide and deep enough to keep the threads busy.
TEST_F(ArcbuildTree, ThreadsReadTheTreeAsOneThreadDoes) {
    for (int d = 0; d < 12; ++d)
        for (int f = 0; f < 5; ++f)
            sandbox.write("t/d" + std::to_string(d) + "/s" + std::to_string(f % 2) + "/f" +
                              std::to_string(f) + ".h",
                          std::string(std::size_t(d * 10 + f), 'x'));
    sandbox.write("t/a.h", "a");
    sandbox.write("t/skip/inner.h", "left out");
    fs::create_directories(sandbox / "t/empty/deeper");
    fs::create_symlink("a.h", sandbox / "t/link.h");
    fs::create_symlink("d3", sandbox / "t/linkdir");
    fs::create_symlink("missing", sandbox / "t/dangling");
    ASSERT_EQ(mkfifo((sandbox / "t/fifo").c_str(), 0600), 0);
    fs::create_symlink("..", sandbox / "t/d5/up");

    for (const bool dereference : {false, true}) {
        arcbuild::WalkRules rules;
        rules.dereference = dereference;
        rules.excludes = {"skip", "*.nope"};
        rules.output = (sandbox / "t/d2/out.tsa").string();
        const WalkResult alone = walkWith(sandbox / "t", rules);
        EXPECT_EQ(alone.ok, !dereference) << alone.error;
        if (dereference)
            EXPECT_NE(alone.error.find("a loop"), std::string::npos) << alone.error;
        else
            EXPECT_EQ(alone.files.size(), 62u);
        for (unsigned threads : {2u, 4u, 8u}) {
            rules.threads = threads;
            const WalkResult many = walkWith(sandbox / "t", rules);
            EXPECT_EQ(many.ok, alone.ok) << threads;
            EXPECT_EQ(many.error, alone.error) << threads;
            EXPECT_EQ(many.files, alone.files) << threads;
            EXPECT_EQ(many.notes, alone.notes) << threads;
        }
    }
}

class ArcbuildJobs : public testsupport::SandboxTest {
  protected:
    testsupport::ChildRun run(std::vector<std::string> args) {
        testsupport::ChildSpec launch;
        launch.argv = {ARCBUILD_PATH};
        launch.argv.insert(launch.argv.end(), args.begin(), args.end());
        launch.cwd = sandbox.path();
        return testsupport::runChild(launch, std::chrono::seconds(240));
    }
};

// A tree of a few hundred files, compressed and stored, gives the same archive on one thread,
// on eight and on one per processor.
TEST_F(ArcbuildJobs, SameArchiveForEveryJobCount) {
    for (const auto& nf : mixedFiles(300))
        sandbox.write("app/" + nf.first, std::vector<unsigned char>(nf.second));
    for (const auto& nf : mixedFiles(40))
        sandbox.write("data/" + nf.first, std::vector<unsigned char>(nf.second));
    const std::vector<std::string> packages = {"--package", "1",    "App",  "app",     "--package",
                                               "2",         "Data", "data", "--stored"};
    std::string first;
    for (const std::vector<std::string>& jobs :
         {std::vector<std::string>{"-j", "1"}, {"-j8"}, {}}) {
        std::vector<std::string> args{"o.tsa", "-q"};
        args.insert(args.end(), jobs.begin(), jobs.end());
        args.insert(args.end(), packages.begin(), packages.end());
        const testsupport::ChildRun r = run(args);
        ASSERT_EQ(r.end.exitStatus(), 0) << r.err;
        if (first.empty())
            first = sandbox.read("o.tsa");
        else
            EXPECT_TRUE(sandbox.read("o.tsa") == first) << (jobs.empty() ? "default" : jobs[0]);
    }
}

struct Interrupted {
    const char* name;
    std::size_t files, size;
    std::vector<std::string> args; // behind the output's name
};

void PrintTo(const Interrupted& c, std::ostream* os) {
    *os << c.name;
}

class ArcbuildInterrupt : public ArcbuildJobs, public ::testing::WithParamInterface<Interrupted> {};

// SIGINT while the output is being written removes the temporary: nothing is left behind,
// with one thread storing as with eight compressing.
TEST_P(ArcbuildInterrupt, LeavesNothingBehind) {
    const Interrupted& c = GetParam();
    for (std::size_t i = 0; i < c.files; ++i)
        sandbox.write("app/f" + std::to_string(i) + ".bin", noise(c.size, std::uint32_t(5 + i)));
    testsupport::ChildSpec launch;
    launch.argv = {ARCBUILD_PATH, "o.tsa"};
    launch.argv.insert(launch.argv.end(), c.args.begin(), c.args.end());
    launch.cwd = sandbox.path();
    // A run that ends before its temporary is seen, or before the interrupt, proves nothing.
    const threadtest::Interrupted r = threadtest::interruptWhen(launch, [&] {
        for (const auto& e : fs::directory_iterator(sandbox.path()))
            if (e.path().filename().string().rfind(".o.tsa.arcbuild-", 0) == 0)
                return true;
        return false;
    });
    const std::string why = threadtest::unproven(r, "arcbuild");
    if (!why.empty())
        GTEST_SKIP() << why;
    EXPECT_EQ(r.end.signal, SIGINT);
    for (const std::string& entry : sandbox.listing())
        EXPECT_EQ(entry.find("o.tsa"), std::string::npos) << entry;
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, ArcbuildInterrupt,
    ::testing::Values(Interrupted{"OneThreadStoring",
                                  1,
                                  64u << 20,
                                  {"-q", "-j", "1", "--package", "1", "App", "app", "--stored"}},
                      Interrupted{"EightThreadsCompressing",
                                  16,
                                  4u << 20,
                                  {"-q", "-j", "8", "--package", "1", "App", "app"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
