// The tools' decoding on every core: arcinspect -t and -x, and the demo installer, say and
// write on eight threads exactly what they say and write on one, sound or damaged.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "tests/support/bytes.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"
#include "tests/threads/interrupt.h"
#include "tools/arcbuild/arcbuild.h"

namespace {

namespace fs = std::filesystem;
using arcbuild::Bytes;

Bytes text(std::size_t n, std::uint32_t seed) {
    std::string s;
    for (std::uint32_t i = seed; s.size() < n; ++i)
        s += "record " + std::to_string(i * 7919u % 100003u) + " of the package\r\n";
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

// Two packages of files of every kind: compressed, stored after a try, stored, empty, and one
// of several megabytes that reaches the writer in pieces.
arcbuild::ArchiveSpec recipe() {
    arcbuild::ArchiveSpec r;
    r.packages.resize(2);
    for (int p = 0; p < 2; ++p) {
        r.packages[p].index = std::int16_t(p + 1);
        r.packages[p].name = p == 0 ? "App" : "Data";
        for (std::uint32_t i = 0; i < 40; ++i) {
            arcbuild::FileSpec f;
            f.name = "d" + std::to_string(i % 3) + "\\f" + std::to_string(i) + ".dat";
            f.data = i % 4 == 0 ? testsupport::noise(3000 + i * 50, i) : text(i * 997 % 30000, i);
            f.method = p == 1 && i % 2 ? arcbuild::METHOD_STORED : arcbuild::METHOD_BZIP2;
            f.storeUnlessSmaller = true;
            f.fileTime = 1500000000 + std::int32_t(i);
            r.packages[p].files.push_back(f);
        }
    }
    arcbuild::FileSpec big;
    big.name = "big.txt";
    big.data = text(5u << 20, 7);
    r.packages[0].files.insert(r.packages[0].files.begin() + 20, big);
    return r;
}

struct Damage {
    const char* name;
    // Edits the archive's bytes, given where each file landed (package, file).
    std::function<void(Bytes&, const arcbuild::Layout&)> edit;
};

void PrintTo(const Damage& c, std::ostream* os) {
    *os << c.name;
}

const arcbuild::FileLayout& at(const arcbuild::Layout& l, int p, int f) {
    return l.packages[std::size_t(p)].files[std::size_t(f)];
}

class ParallelDecode : public testsupport::SandboxTest,
                       public ::testing::WithParamInterface<Damage> {
  protected:
    void SetUp() override {
        Bytes b;
        arcbuild::Layout layout;
        std::string error;
        ASSERT_TRUE(arcbuild::build(recipe(), {}, b, &layout, &error)) << error;
        GetParam().edit(b, layout);
        sandbox.write("a.tsa", std::vector<unsigned char>(b.begin(), b.end()));
    }

    testsupport::ChildRun run(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env = {}) {
        testsupport::ChildSpec launch;
        launch.argv = argv;
        launch.env = env;
        launch.cwd = sandbox.path();
        return testsupport::runChild(launch, std::chrono::seconds(120));
    }

    // Every file below dir with its bytes.
    std::vector<std::pair<std::string, std::string>> tree(const std::string& dir) {
        std::vector<std::pair<std::string, std::string>> files;
        for (const std::string& entry : sandbox.listing())
            if (entry.rfind(dir + "/", 0) == 0 && entry.back() != '/')
                files.emplace_back(entry.substr(dir.size()), sandbox.read(entry));
        return files;
    }

    void expectSame(const testsupport::ChildRun& one, const testsupport::ChildRun& eight) {
        EXPECT_EQ(eight.end.exitStatus(), one.end.exitStatus());
        EXPECT_EQ(eight.out, one.out);
        EXPECT_EQ(eight.err, one.err);
    }
};

TEST_P(ParallelDecode, TestSaysWhatOneThreadSays) {
    const auto one = run({ARCINSPECT_PATH, "-t", "-v", "-j", "1", "a.tsa"});
    const auto eight = run({ARCINSPECT_PATH, "-t", "-v", "-j", "8", "a.tsa"});
    expectSame(one, eight);
    EXPECT_NE(one.out.find("[1 App] d0\\f0.dat"), std::string::npos) << one.out;
    // With -q the whole file's check, which runs beside the decoding, still says its part
    // before the first bad file or stop.
    expectSame(run({ARCINSPECT_PATH, "-t", "-q", "-j", "1", "a.tsa"}),
               run({ARCINSPECT_PATH, "-t", "-q", "-j", "8", "a.tsa"}));
}

TEST_P(ParallelDecode, ExtractWritesWhatOneThreadWrites) {
    const auto one = run({ARCINSPECT_PATH, "-x", "one", "-j", "1", "a.tsa"});
    auto eight = run({ARCINSPECT_PATH, "-x", "eight", "-j8", "a.tsa"});
    for (std::string* s : {&eight.out, &eight.err})
        for (std::size_t at; (at = s->find("eight")) != std::string::npos;)
            s->replace(at, 5, "one");
    expectSame(one, eight);
    EXPECT_EQ(tree("eight"), tree("one"));
    EXPECT_FALSE(tree("one").empty());
}

TEST_P(ParallelDecode, DemoInstallerWritesWhatOneThreadWrites) {
    // The demo installer decodes on every core, arcinspect -x -j 1 one file after another
    // through the same disk writer.
    const auto demo = run({DEMO_INSTALLER_PATH, "-I", (sandbox / "tamsel.exe").string(), "a.tsa"},
                          {"DEMO_TARGET=" + (sandbox / "demo").string()});
    EXPECT_NE(demo.end.exitStatus(), -1) << demo.err;
    const auto x = run({ARCINSPECT_PATH, "-x", "x", "-j", "1", "-p", "1", "a.tsa"});
    EXPECT_EQ(tree("demo/app"), tree("x"));
}

const Damage DAMAGES[] = {
    {"Sound", [](Bytes&, const arcbuild::Layout&) {}},
    {"DamagedStreams",
     [](Bytes& b, const arcbuild::Layout& l) {
         b[at(l, 0, 5).data + 40] ^= 0x5A;                         // a bzip2 block
         arcbuild::put32(b, at(l, 0, 30).header + 16, 0x12345678); // a checksum
         b[at(l, 1, 3).data + 10] ^= 0x01;                         // a stored file
         b[at(l, 0, 20).data + at(l, 0, 20).compSize / 2] ^= 0x10; // the big file
     }},
    {"UnknownMethodStopsThePackage",
     [](Bytes& b, const arcbuild::Layout& l) {
         arcbuild::put16(b, at(l, 0, 12).header + 4, 7);
         b[at(l, 0, 30).data + 40] ^= 0x5A; // behind the stop: never reported
     }},
    {"BrokenHeader",
     [](Bytes& b, const arcbuild::Layout& l) { arcbuild::put16(b, at(l, 1, 25).header, 0x1234); }},
};

INSTANTIATE_TEST_SUITE_P(Archives, ParallelDecode, ::testing::ValuesIn(DAMAGES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

class ExtractFaults : public testsupport::SandboxTest {
  protected:
    // An archive of small files (of smallSize bytes, f0.txt, f1.txt, ...) around one large
    // one, big.txt at index bigAt, written by its method.
    void writeArchive(std::size_t bigSize, std::uint32_t files = 6, std::uint32_t bigAt = 3,
                      std::size_t smallSize = 20000,
                      std::int16_t bigMethod = arcbuild::METHOD_BZIP2) {
        arcbuild::ArchiveSpec r;
        r.packages.resize(1);
        r.packages[0].index = 1;
        r.packages[0].name = "App";
        for (std::uint32_t i = 0; i < files; ++i) {
            arcbuild::FileSpec f;
            f.name = i == bigAt ? "big.txt" : "f" + std::to_string(i) + ".txt";
            f.data = text(i == bigAt ? bigSize : smallSize, i);
            if (i == bigAt)
                f.method = bigMethod;
            r.packages[0].files.push_back(f);
        }
        Bytes b;
        std::string error;
        ASSERT_TRUE(arcbuild::build(r, {}, b, nullptr, &error)) << error;
        sandbox.write("a.tsa", std::vector<unsigned char>(b.begin(), b.end()));
    }
};

// Under a file size limit the large file is reported and taken back, and the files around it
// are extracted, on eight threads as on one.
TEST_F(ExtractFaults, SizeLimitLeavesNoPartialFile) {
    writeArchive(5u << 20);
    std::string first;
    for (const char* jobs : {"1", "8"}) {
        testsupport::ChildSpec launch;
        const std::string dir = std::string("out") + jobs;
        launch.argv = {"bash", "-c",
                       std::string("ulimit -f 1024; exec ") + ARCINSPECT_PATH + " -x " + dir +
                           " -p 1 -j " + jobs + " a.tsa"};
        launch.cwd = sandbox.path();
        const testsupport::ChildRun r = testsupport::runChild(launch, std::chrono::seconds(60));
        EXPECT_EQ(r.end.exitStatus(), 1) << r.err;
        EXPECT_NE(r.out.find("[1 App] big.txt: cannot be written after"), std::string::npos)
            << r.out;
        EXPECT_FALSE(fs::exists(sandbox / dir / "big.txt"));
        EXPECT_TRUE(fs::exists(sandbox / dir / "f5.txt"));
        if (first.empty())
            first = r.out;
        else
            EXPECT_EQ(r.out.substr(0, r.out.find(" files extracted")),
                      first.substr(0, first.find(" files extracted")));
    }
}

// SIGINT while the large file is written ends the program and leaves nothing under its name.
TEST_F(ExtractFaults, InterruptLeavesNoPartialFile) {
    writeArchive(48u << 20);
    testsupport::ChildSpec launch;
    launch.argv = {ARCINSPECT_PATH, "-q", "-x", "out", "-p", "1", "-j", "8", "a.tsa"};
    launch.cwd = sandbox.path();
    const threadtest::Interrupted r =
        threadtest::interruptWhen(launch, [&] { return fs::exists(sandbox / "out" / "big.txt"); });
    const std::string why = threadtest::unproven(r, "arcinspect");
    if (!why.empty())
        GTEST_SKIP() << why;
    EXPECT_EQ(r.end.signal, SIGINT);
    EXPECT_FALSE(fs::exists(sandbox / "out" / "big.txt"));
    EXPECT_TRUE(fs::exists(sandbox / "out" / "f2.txt"));
}

// The bytes that the read calls of a trace (strace -e trace=read,pread64) returned.
std::uint64_t bytesRead(const std::string& trace) {
    std::uint64_t total = 0;
    std::size_t at = 0;
    for (std::size_t end; (end = trace.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = trace.substr(at, end - at);
        const std::size_t eq = line.rfind(" = ");
        if (eq != std::string::npos && line.find("read") != std::string::npos)
            total += std::strtoull(line.c_str() + eq + 3, nullptr, 10);
    }
    return total;
}

// A file that no MEMBER takes is neither read nor decoded: a package of more small files than
// one batch holds (so that its headers are read on a thread of their own) and 8 MiB stored
// that are not asked for, extracted for one small file, on eight threads as on one.
TEST_F(ExtractFaults, FilesThatNoMemberTakesAreNotRead) {
    writeArchive(8u << 20, 1500, 700, 100, arcbuild::METHOD_STORED);
    const std::string strace = testsupport::findProgram("strace");
    if (strace.empty())
        GTEST_SKIP() << "strace is not installed";
    for (const char* jobs : {"1", "8"}) {
        const std::string dir = std::string("out") + jobs;
        const testsupport::ChildRun run = testsupport::runShell(
            // The leak checker stops the threads with ptrace, which a traced process cannot
            // take.
            "cd " + testsupport::shellQuoted(sandbox.path().string()) +
                " && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 " +
                testsupport::shellQuoted(strace) + " -f -qq -o trace -e trace=read,pread64 " +
                ARCINSPECT_PATH + " -q -x " + dir + " -j " + jobs + " a.tsa f1200.txt",
            std::chrono::seconds(120));
        ASSERT_EQ(run.end.exitStatus(), 0) << run.out << run.err;
        const Bytes wanted = text(100, 1200);
        EXPECT_EQ(sandbox.read(dir + "/1-App/f1200.txt"),
                  std::string(wanted.begin(), wanted.end()));
        EXPECT_LT(bytesRead(sandbox.read("trace")), 2u << 20) << "-j " << jobs;
    }
}

} // namespace
