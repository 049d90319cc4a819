// Fault injection through the runtime file calls: every read, write and seek of opening and
// unpacking a small archive fails or falls short in turn. Each outcome must be a status or a
// failed attempt: no crash, no descriptor left open, nothing written outside the root, and no
// file left behind whose bytes are not exactly the archived ones.
#include "archive/digest.h"
#include "archive/tsarchive.h"
#include "tests/doubles/rtfault.h"
#include "tests/support/bytes.h"
#include "tests/support/fdcount.h"
#include "tests/support/sandbox.h"
#include "tools/arcbuild/arcbuild.h"
#include "tools/arcbuild/seal.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

arcbuild::Bytes randomBytes(std::size_t n, unsigned seed) {
    // Mostly three letters, so that bzip2 has something to do.
    arcbuild::Bytes b = testsupport::noise(n, seed);
    for (auto& c : b)
        if (c % 7 != 0)
            c = static_cast<std::uint8_t>('a' + c % 3);
    return b;
}

struct Fixture {
    fs::path archive;
    std::map<std::string, arcbuild::Bytes> files; // host-relative name -> content
};

// One package of three files: a stored file of two chunks, a compressed one of several
// chunks, and a small compressed one in a subdirectory.
Fixture makeArchive(const testsupport::Sandbox& sandbox) {
    Fixture f;
    arcbuild::ArchiveSpec recipe;
    recipe.script = "<install>\r\n</install>\r\n";
    arcbuild::PackageSpec pack;
    pack.index = 1;
    pack.name = "faults";
    auto add = [&](const std::string& name, const std::string& host, arcbuild::Bytes data,
                   std::int16_t method) {
        arcbuild::FileSpec file;
        file.name = name;
        file.data = data;
        file.method = method;
        file.fileTime = 1700000000;
        pack.files.push_back(file);
        f.files[host] = data;
    };
    add("stored.bin", "stored.bin", randomBytes(30000, 1), arcbuild::METHOD_STORED);
    add("packed.bin", "packed.bin", randomBytes(200000, 2), arcbuild::METHOD_BZIP2);
    add("dir\\sub\\small.txt", "dir/sub/small.txt", randomBytes(100, 3), arcbuild::METHOD_BZIP2);
    recipe.packages.push_back(pack);
    arcbuild::Bytes out;
    std::string error;
    EXPECT_TRUE(arcbuild::build(recipe, {}, out, nullptr, &error)) << error;
    f.archive = sandbox / "faults.tsa";
    EXPECT_TRUE(arcbuild::writeFile(f.archive.string(), out));
    return f;
}

struct Outcome {
    std::int32_t openStatus = -1;
    std::int32_t unpackStatus = -1;
};

// Opens and unpacks in root (made the current directory for the run).
Outcome run(const Fixture& f, const fs::path& root) {
    fs::create_directories(root);
    fs::path cwd = fs::current_path();
    fs::current_path(root);
    Outcome o;
    {
        TSArchive archive;
        o.openStatus = archive.open(f.archive.c_str());
        if (o.openStatus == 0)
            o.unpackStatus = archive.unpack(1);
        archive.close();
    }
    fs::current_path(cwd);
    return o;
}

bool knownStatus(std::int32_t s) {
    static const std::set<std::int32_t> known = {TSARC_OK,
                                                 TSARC_READ_FAILED,
                                                 TSARC_SEEK_FAILED,
                                                 TSARC_BAD_DATA,
                                                 TSARC_NO_HEADER,
                                                 TSARC_SCRIPT_ERROR,
                                                 TSARC_UNKNOWN_VERSION,
                                                 TSARC_TOO_OLD,
                                                 TSARC_UNKNOWN_METHOD,
                                                 TSARC_NO_SUCH_PACKAGE,
                                                 TSARC_OUT_OF_MEMORY,
                                                 TSARC_OPEN_FAILED};
    return known.count(s) != 0;
}

// Every regular file below root is one of the archived files with exactly its bytes.
void expectOnlyIntactFiles(const Fixture& f, const fs::path& root, const std::string& what) {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        if (e.is_directory())
            continue;
        std::string rel = fs::relative(e.path(), root).generic_string();
        auto it = f.files.find(rel);
        ASSERT_TRUE(it != f.files.end()) << what << ": unexpected file " << rel;
        arcbuild::Bytes content;
        ASSERT_TRUE(arcbuild::readFile(e.path().string(), content));
        EXPECT_TRUE(content == it->second) << what << ": " << rel << " is not intact";
    }
}

struct FaultCase {
    RtFaultOp op;
    RtFaultKind kind;
    bool persistent;
    const char* name;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class RobustFaults : public testsupport::SandboxTest,
                     public ::testing::WithParamInterface<FaultCase> {
  protected:
    void TearDown() override { rtClearFaults(); }
};

TEST_P(RobustFaults, EveryCallInTurn) {
    const FaultCase& c = GetParam();
    Fixture f = makeArchive(sandbox);

    // A clean run first: everything extracts, and it tells how many calls there are.
    rtClearFaults();
    Outcome clean = run(f, sandbox / "clean");
    ASSERT_EQ(clean.openStatus, 0);
    ASSERT_EQ(clean.unpackStatus, 0);
    const std::uint32_t calls = rtFaultCalls(c.op);
    ASSERT_GT(calls, 0u);
    for (const auto& [rel, data] : f.files)
        ASSERT_TRUE(fs::exists(sandbox / "clean" / rel)) << rel;

    const int descriptors = openDescriptors();
    for (std::uint32_t n = 1; n <= calls + 1; ++n) {
        const std::string what = std::string(c.name) + " at call " + std::to_string(n);
        fs::path root = sandbox / ("run" + std::to_string(n));
        rtClearFaults();
        rtInjectFault(c.op, n, c.kind, c.persistent);
        Outcome o = run(f, root);
        rtClearFaults();
        EXPECT_TRUE(knownStatus(o.openStatus)) << what << ": open " << o.openStatus;
        if (o.openStatus == 0) {
            EXPECT_TRUE(knownStatus(o.unpackStatus)) << what << ": unpack " << o.unpackStatus;
        }
        EXPECT_EQ(openDescriptors(), descriptors) << what;
        expectOnlyIntactFiles(f, root, what);
        fs::remove_all(root);
    }
    // Nothing beside the archive and the clean run was written anywhere in the sandbox.
    std::set<std::string> top;
    for (const fs::directory_entry& e : fs::directory_iterator(sandbox.path()))
        top.insert(e.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"clean", "faults.tsa"}));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, RobustFaults,
    ::testing::Values(FaultCase{RT_FAULT_READ, RT_FAULT_FAIL, false, "ReadFails"},
                      FaultCase{RT_FAULT_READ, RT_FAULT_SHORT, false, "ReadShort"},
                      FaultCase{RT_FAULT_READ, RT_FAULT_FAIL, true, "ReadFailsFromThenOn"},
                      FaultCase{RT_FAULT_WRITE, RT_FAULT_FAIL, false, "WriteFails"},
                      FaultCase{RT_FAULT_WRITE, RT_FAULT_SHORT, false, "WriteShort"},
                      FaultCase{RT_FAULT_WRITE, RT_FAULT_SHORT, true, "DiskFull"},
                      FaultCase{RT_FAULT_SEEK, RT_FAULT_FAIL, false, "SeekFails"},
                      FaultCase{RT_FAULT_SEEK, RT_FAULT_FAIL, true, "SeekFailsFromThenOn"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The digest check of a sealed archive with each of its reads or seeks failing in turn: it
// says that it cannot tell; a failed read is never taken for a changed file.
TEST_F(RobustFaults, AFailedReadOfTheDigestCheckIsNoMismatch) {
    Fixture f = makeArchive(sandbox);
    arcbuild::Bytes bytes;
    ASSERT_TRUE(arcbuild::readFile(f.archive.string(), bytes));
    ASSERT_TRUE(arcbuild::sealDigest(bytes));
    ASSERT_TRUE(arcbuild::writeFile(f.archive.string(), bytes));
    for (RtFaultOp op : {RT_FAULT_READ, RT_FAULT_SEEK}) {
        TSArchive archive;
        ASSERT_EQ(archive.open(f.archive.c_str()), 0);
        rtClearFaults();
        ASSERT_EQ(tsDigestVerify(archive), TSDigestState::OK);
        const std::uint32_t calls = rtFaultCalls(op);
        ASSERT_GT(calls, 2u);
        for (std::uint32_t n = 1; n <= calls; ++n) {
            rtClearFaults();
            rtInjectFault(op, n, RT_FAULT_FAIL);
            const TSDigestState state = tsDigestVerify(archive);
            rtClearFaults();
            EXPECT_EQ(state, TSDigestState::UNREADABLE)
                << (op == RT_FAULT_READ ? "read " : "seek ") << n;
        }
        archive.close();
    }
}

} // namespace
