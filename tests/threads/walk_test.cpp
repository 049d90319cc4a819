// The tools' package walk on several threads: the handler and the sink hear what the
// one-threaded walk of the reader tells them, in its order, with its stops, over packages of a
// few thousand files that the walk takes in batches: damaged files, a stop at an unknown method
// or a broken header, a package cut short inside a batch, the handler's skips and cancel, the
// sink's refusals and short writes. The header reading waits for the caller.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "archive/tsarchive.h"
#include "platform/rtfile.h"
#include "tests/support/archives.h"
#include "tests/support/bytes.h"
#include "tests/support/sandbox.h"
#include "tools/common/parallelwalk.h"

namespace {

using arcbuild::Bytes;

constexpr std::size_t FILES = 2600;
constexpr std::size_t BIG = 1300;       // 3 MiB of text, bzip2: a batch of its own
constexpr std::size_t BZIP2_TEXT = 700; // one of the small bzip2 files
constexpr std::size_t LARGE_STORED = 1756;

std::string nameOf(std::size_t i) {
    return "d" + std::to_string(i % 5) + "\\f" + std::to_string(i) + ".dat";
}

Bytes text(std::size_t n, std::uint32_t seed) {
    std::string s;
    for (std::uint32_t i = seed; s.size() < n; ++i)
        s += "line " + std::to_string(i * 7919u % 100003u) + " of the walk\r\n";
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

// One package of mostly small stored files with a few empty ones, small bzip2 files, stored
// files of 60 KiB, one large bzip2 file, and at the end a stored file of 300 KiB and an empty
// one, each a batch of its own.
const testsupport::BuiltArchive& package() {
    static const testsupport::BuiltArchive built = [] {
        std::vector<arcbuild::FileSpec> files;
        for (std::size_t i = 0; i < FILES; ++i) {
            const auto seed = std::uint32_t(i);
            if (i == BIG)
                files.push_back(testsupport::bzip2File(nameOf(i), text(3u << 20, seed)));
            else if (i == FILES - 2)
                files.push_back(
                    testsupport::storedFile(nameOf(i), testsupport::noise(300000, seed)));
            else if (i % 50 == 0 || i == FILES - 1)
                files.push_back(testsupport::storedFile(nameOf(i), {}));
            else if (i % 17 == 3) {
                files.push_back(testsupport::bzip2File(nameOf(i), text(2000 + i % 4000, seed)));
                files.back().bzipBlockSize = 1;
            } else if (i % 97 == 10)
                files.push_back(
                    testsupport::storedFile(nameOf(i), testsupport::noise(60000, seed)));
            else
                files.push_back(testsupport::storedFile(
                    nameOf(i), testsupport::noise(10 + i * 37 % 300, seed)));
        }
        return testsupport::buildArchive(testsupport::onePackage(files, 1));
    }();
    return built;
}

const arcbuild::FileLayout& fileAt(const testsupport::BuiltArchive& a, std::size_t i) {
    return a.layout.packages[0].files[i];
}

// What the walk tells, one line per event, and the bytes each file was given.
struct Log {
    std::vector<std::string> lines;
    std::map<std::string, Bytes> files;
};

struct Behaviour {
    std::size_t cancelAt = FILES; // the handler cancels at this file
    bool skipSome = false;        // the handler skips every seventh file
    bool refuseSome = false;      // the sink refuses every eleventh file
    std::size_t shortAt = FILES;  // the sink takes only half of this file's bytes
};

std::size_t indexOf(const TSFileHeader& h) {
    const std::string name(h.name, tsFieldLength(h.name, sizeof h.name));
    return std::stoul(name.substr(name.find('f') + 1));
}

class Recorder : public TSSink, public TSExtractHandler {
  public:
    Recorder(Log& log, const Behaviour& b) : log(log), b(b), out(*this) {}

    TSOutcome open(const TSFileHeader& h, bool) override {
        current = indexOf(h);
        log.lines.push_back("open " + std::to_string(current));
        log.files[nameOf(current)].clear();
        room = current == b.shortAt ? std::uint64_t(h.origSize.get()) / 2 : UINT64_MAX;
        return b.refuseSome && current % 11 == 5 ? TSOutcome::NAME_REFUSED : TSOutcome::COMPLETE;
    }
    TSOutput& output() override { return out; }
    void close(const TSFileHeader& h, TSOutcome o) override {
        log.lines.push_back("close " + std::to_string(indexOf(h)) + " " + tsOutcomeName(o));
    }

    std::int32_t nextFile(TSFileHeader& h, std::int64_t at) override {
        const std::size_t i = indexOf(h);
        log.lines.push_back("next " + std::to_string(i) + " at " + std::to_string(at));
        if (i == b.cancelAt)
            return TSACT_CANCEL;
        return b.skipSome && i % 7 == 2 ? TSACT_SKIP : TSACT_EXTRACT;
    }
    void readFailed() override { log.lines.push_back("read failed"); }
    void shortWrite() override { log.lines.push_back("short write"); }
    void badMagic(TSFileHeader&) override { log.lines.push_back("bad magic"); }
    void fileDone(const TSFileHeader& h, const TSDecodeResult& r,
                  const TSDecodeTotals& t) override {
        std::string line = "done " + std::to_string(indexOf(h)) + " " + tsOutcomeName(r.outcome) +
                           " " + std::to_string(r.code) + " " + std::to_string(t.written);
        // A short write's checksum covers what the sink took in one walk, what was decoded in
        // the other.
        if (r.outcome != TSOutcome::SHORT_WRITE)
            line += " crc " + std::to_string(t.crc);
        log.lines.push_back(line);
    }

  private:
    struct Out : TSOutput {
        explicit Out(Recorder& r) : r(r) {}
        std::uint32_t write(const void* data, std::uint32_t n) override {
            const std::uint32_t taken = std::uint32_t(std::min<std::uint64_t>(n, r.room));
            r.room -= taken;
            Bytes& f = r.log.files[nameOf(r.current)];
            const auto* p = static_cast<const std::uint8_t*>(data);
            f.insert(f.end(), p, p + taken);
            return taken;
        }
        Recorder& r;
    };

    Log& log;
    const Behaviour& b;
    Out out;
    std::size_t current = 0;
    std::uint64_t room = 0;
};

struct WalkCase {
    const char* name;
    std::function<void(Bytes&)> damage;
    Behaviour behaviour;
    // Not 0: the archive file is cut to this length once it is open, as a file that another
    // program shortens under the reader.
    std::function<std::size_t()> cut = [] { return std::size_t(0); };
};

struct Param {
    WalkCase c;
    unsigned threads;
    bool keep;
};

void PrintTo(const Param& p, std::ostream* os) {
    *os << p.c.name << " on " << p.threads << (p.keep ? "" : " keeping nothing");
}

struct Walked {
    Log log;
    std::int32_t status = -1;
    TSWalkStop stop;
};

// The first package of archive walked once by the reader's own walk (threads 0) or by the tools'
// walk; cut: see WalkCase.
Walked walkOnce(const testsupport::Sandbox& sandbox, const Bytes& archive, unsigned threads,
                Behaviour b, bool keep, std::size_t cut = 0) {
    Walked run;
    const std::string path =
        sandbox.write("a.tsa", std::vector<unsigned char>(archive.begin(), archive.end()));
    testsupport::OpenedArchive a(path);
    EXPECT_EQ(a.status, TSARC_OK);
    if (cut) {
        EXPECT_EQ(truncate(path.c_str(), off_t(cut)), 0);
    }
    const TSPackHeader& pack = *static_cast<TSPackHeaderLI*>(*a.archive.packHeaders.begin())->data;
    if (!keep)
        b.shortAt = FILES; // nothing reaches a sink that keeps nothing
    Recorder recorder(run.log, b);
    if (threads == 0) {
        run.status =
            tsExtractPackage(a.archive.archiveHandle, pack, recorder, recorder, nullptr, &run.stop);
    } else {
        walk::Decoders decoders(threads);
        run.status = walk::extractPackage(a.archive.archiveHandle, pack, recorder, recorder,
                                          decoders, keep, &run.stop);
    }
    return run;
}

void expectSame(const Walked& got, const Walked& want, bool keep) {
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.stop.status, want.stop.status);
    EXPECT_EQ(int(got.stop.reason), int(want.stop.reason));
    EXPECT_EQ(got.stop.offset, want.stop.offset);
    EXPECT_EQ(got.stop.file, want.stop.file);
    ASSERT_EQ(got.log.lines.size(), want.log.lines.size());
    for (std::size_t i = 0; i < want.log.lines.size(); ++i)
        ASSERT_EQ(got.log.lines[i], want.log.lines[i]) << "event " << i;
    if (keep) {
        EXPECT_TRUE(got.log.files == want.log.files);
    }
}

class WalkOnThreads : public testsupport::SandboxTest,
                      public ::testing::WithParamInterface<Param> {};

TEST_P(WalkOnThreads, TellsWhatTheOneThreadedWalkTells) {
    const Param& p = GetParam();
    Bytes b = package().bytes;
    p.c.damage(b);
    const Walked want = walkOnce(sandbox, b, 0, p.c.behaviour, p.keep, p.c.cut());
    const Walked got = walkOnce(sandbox, b, p.threads, p.c.behaviour, p.keep, p.c.cut());
    expectSame(got, want, p.keep);
}

// A package of one file, which a fresh worker decodes as a batch of its own.
TEST(WalkOneFile, TellsWhatTheOneThreadedWalkTells) {
    testsupport::Sandbox sandbox;
    for (const Bytes& data : {Bytes(), Bytes{'x'}, text(5000, 3)})
        for (std::int16_t method : {arcbuild::METHOD_STORED, arcbuild::METHOD_BZIP2}) {
            const Bytes b =
                testsupport::buildArchive(
                    testsupport::onePackage({testsupport::archiveFile(nameOf(0), data, method)}, 1))
                    .bytes;
            for (unsigned threads : {1u, 2u})
                for (bool keep : {true, false}) {
                    SCOPED_TRACE(std::to_string(data.size()) + " bytes, method " +
                                 std::to_string(method) + ", " + std::to_string(threads) +
                                 " threads" + (keep ? "" : ", keeping nothing"));
                    expectSame(walkOnce(sandbox, b, threads, {}, keep),
                               walkOnce(sandbox, b, 0, {}, keep), keep);
                }
        }
}

void flip(Bytes& b, std::size_t at) {
    b[at] ^= 0x5A;
}

const WalkCase CASES[] = {
    {"Sound", [](Bytes&) {}, {}},
    {"DamagedFiles",
     [](Bytes& b) {
         const auto& a = package();
         flip(b, fileAt(a, BZIP2_TEXT).data + 30);                    // a small bzip2 stream
         arcbuild::put32(b, fileAt(a, 1501).header + 16, 0x12345678); // a checksum
         arcbuild::put32(b, fileAt(a, 2101).header + 8, 0xFFFFFFF0);  // a negative size
         flip(b, fileAt(a, BIG).data + fileAt(a, BIG).compSize / 2);  // the large file
     },
     {}},
    {"UnknownMethodStops",
     [](Bytes& b) {
         const auto& a = package();
         arcbuild::put16(b, fileAt(a, 1234).header + 4, 7);
         flip(b, fileAt(a, 1240).data); // behind the stop: never reported
     },
     {}},
    {"BrokenHeaderEnds",
     [](Bytes& b) { arcbuild::put16(b, fileAt(package(), 2500).header, 0x1234); },
     {}},
    {"CutShortInsideABatch",
     [](Bytes&) {},
     {},
     [] { return std::size_t(fileAt(package(), LARGE_STORED).data + 30000); }},
    {"HandlerCancels", [](Bytes&) {}, {1100, false, false, FILES}},
    {"SkipsRefusalsAndShortWrites", [](Bytes&) {}, {FILES, true, true, LARGE_STORED}},
    {"ShortWriteOfTheLargeFile", [](Bytes&) {}, {FILES, false, false, BIG}},
};

std::vector<Param> params() {
    std::vector<Param> all;
    for (const WalkCase& c : CASES)
        for (unsigned threads : {1u, 3u, 8u})
            for (bool keep : {true, false})
                all.push_back({c, threads, keep});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Cases, WalkOnThreads, ::testing::ValuesIn(params()), [](const auto& info) {
    return std::string(info.param.c.name) + "On" + std::to_string(info.param.threads) +
           (info.param.keep ? "" : "KeepingNothing");
});

// While the caller is held at the first file, the headers are read only so far ahead of it:
// the archive's handle stands well before the package's end.
TEST(WalkAhead, TheHeaderReadingWaitsForTheCaller) {
    std::vector<arcbuild::FileSpec> files;
    for (std::size_t i = 0; i < 12000; ++i)
        files.push_back(
            testsupport::storedFile(nameOf(i), testsupport::noise(20, std::uint32_t(i))));
    const testsupport::BuiltArchive a =
        testsupport::buildArchive(testsupport::onePackage(files, 1));
    testsupport::Sandbox sandbox;
    const std::string path =
        sandbox.write("a.tsa", std::vector<unsigned char>(a.bytes.begin(), a.bytes.end()));
    testsupport::OpenedArchive opened(path);
    ASSERT_EQ(opened.status, TSARC_OK);
    const TSPackHeader& pack =
        *static_cast<TSPackHeaderLI*>(*opened.archive.packHeaders.begin())->data;

    class Held : public TSExtractHandler {
      public:
        explicit Held(int handle) : handle(handle) {}
        std::int32_t nextFile(TSFileHeader&, std::int64_t) override {
            if (reached < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                reached = rtTell(handle);
            }
            ++seen;
            return TSACT_EXTRACT;
        }
        int handle;
        std::int64_t reached = -1;
        std::size_t seen = 0;
    } held(opened.archive.archiveHandle);
    TSCheckSink sink;
    walk::Decoders decoders(4);
    EXPECT_EQ(walk::extractPackage(opened.archive.archiveHandle, pack, sink, held, decoders, false),
              TSARC_OK);
    EXPECT_EQ(held.seen, files.size());
    EXPECT_GT(held.reached, std::int64_t(a.header(0)));
    EXPECT_LT(held.reached, std::int64_t(a.header(9000)));
}

// The workers read the file that the caller opened, not whatever stands under its name by the
// time they start: a file put in its place (another package of the same layout, every byte of
// its data changed) changes no verdict.
TEST(WalkWorkers, ReadTheFileTheCallerOpenedNotItsName) {
    std::vector<arcbuild::FileSpec> files, others;
    for (std::size_t i = 0; i < 64; ++i) {
        files.push_back(
            testsupport::storedFile(nameOf(i), testsupport::noise(4000, std::uint32_t(i))));
        others.push_back(
            testsupport::storedFile(nameOf(i), testsupport::noise(4000, std::uint32_t(i) + 99)));
    }
    const testsupport::BuiltArchive a =
        testsupport::buildArchive(testsupport::onePackage(files, 1));
    const testsupport::BuiltArchive b =
        testsupport::buildArchive(testsupport::onePackage(others, 1));
    testsupport::Sandbox sandbox;
    const std::string path =
        sandbox.write("a.tsa", std::vector<unsigned char>(a.bytes.begin(), a.bytes.end()));
    testsupport::OpenedArchive opened(path);
    ASSERT_EQ(opened.status, TSARC_OK);
    const TSPackHeader& pack =
        *static_cast<TSPackHeaderLI*>(*opened.archive.packHeaders.begin())->data;
    ASSERT_EQ(unlink(path.c_str()), 0);
    sandbox.write("a.tsa", std::vector<unsigned char>(b.bytes.begin(), b.bytes.end()));

    class Verdicts : public TSExtractHandler {
      public:
        std::int32_t nextFile(TSFileHeader&, std::int64_t) override { return TSACT_EXTRACT; }
        void fileDone(const TSFileHeader&, const TSDecodeResult& r,
                      const TSDecodeTotals&) override {
            complete += r.complete() ? 1 : 0;
            ++done;
        }
        std::size_t complete = 0, done = 0;
    } verdicts;
    TSCheckSink sink;
    walk::Decoders decoders(4);
    EXPECT_EQ(
        walk::extractPackage(opened.archive.archiveHandle, pack, sink, verdicts, decoders, false),
        TSARC_OK);
    EXPECT_EQ(verdicts.done, files.size());
    EXPECT_EQ(verdicts.complete, files.size());
}

} // namespace
