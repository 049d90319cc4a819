// Every failure path of the header reader and the probe, walked by making one platform call or
// one allocation fail at a time: the failing call's code comes back unchanged, a failed open
// writes nothing to its result, and no handle or allocation is left behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "exeprobe/exeprobe.h"
#include "tests/exeprobe/faultplatform.h"
#include "tests/support/exefixture.h"
#include "tests/support/sandbox.h"

using faults::Call;

namespace {

constexpr APIRET ANY = 0xFFFFFFFFu; // the outcome does not matter, only that nothing leaks

struct Outcome {
    APIRET open = ANY, describe = ANY, close = ANY;
    bool vendor = false, version = false, text = false; // split pieces present
};

// Open, describe and close one file with the given failure armed.
Outcome run(const std::string& path, int failCall, int failAlloc) {
    Outcome out;
    ExeInfo untouched{};
    ExeInfo* info = &untouched;
    faults::arm(failCall, failAlloc);
    out.open = exeOpen(path.c_str(), &info);
    if (out.open == NO_ERROR) {
        out.describe = exeReadDescription(info);
        out.vendor = info->vendor != nullptr;
        out.version = info->version != nullptr;
        out.text = info->descriptionText != nullptr;
        out.close = exeClose(info);
    }
    faults::disarm();
    if (out.open != NO_ERROR) {
        EXPECT_EQ(info, &untouched) << "a failed open wrote its result";
    }
    EXPECT_EQ(faults::openHandles(), 0) << "handle left open";
    EXPECT_EQ(faults::liveAllocations(), 0) << "allocation left behind";
    return out;
}

class FaultTest : public testsupport::SandboxTest {
  protected:
    std::string installer() {
        return sandbox.write("TAMSEL.EXE", testsupport::makeInstallerExe("0.9.16")).string();
    }
};

TEST_F(FaultTest, CallsInOrderWithTheirArguments) {
    run(installer(), 0, 0);
    const std::vector<std::pair<Call, ULONG>> want = {
        {Call::Open, 0x21A0}, {Call::Seek, FILE_BEGIN}, {Call::Read, 64},  {Call::Seek, FILE_BEGIN},
        {Call::Read, 2},      {Call::Seek, FILE_BEGIN}, {Call::Read, 196}, {Call::Seek, FILE_BEGIN},
        {Call::Read, 2000},   {Call::Close, 0},
    };
    const auto& got = faults::calls();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].call, want[i].first) << "call " << i;
        EXPECT_EQ(got[i].arg, want[i].second) << "call " << i;
    }
    EXPECT_EQ(faults::lastOpenFlags(), 1u); // open an existing file, never create one
}

struct CallFault {
    int call; // 1-based number of the failing platform call
    Outcome want;
};

// The installer's calls: open, seek 0, read 64, seek 128, read 2, seek 128 again (unchecked),
// read 196, seek to the name table, read 2000, close.
const CallFault callFaults[] = {
    {1, {faults::OPEN_FAILURE}},
    {2, {faults::SEEK_FAILURE}},
    {3, {faults::READ_FAILURE}},
    {4, {faults::SEEK_FAILURE}},
    {5, {faults::READ_FAILURE}},
    {6, {NO_ERROR, ANY, NO_ERROR}},
    {7, {faults::READ_FAILURE}},
    {8, {NO_ERROR, faults::SEEK_FAILURE, NO_ERROR}},
    {9, {NO_ERROR, faults::READ_FAILURE, NO_ERROR}},
    {10, {NO_ERROR, NO_ERROR, faults::CLOSE_FAILURE}},
};

void PrintTo(const CallFault& c, std::ostream* os) {
    *os << "call " << c.call;
}

class CallFaultTest : public FaultTest, public ::testing::WithParamInterface<CallFault> {};

TEST_P(CallFaultTest, PassesThePlatformCodeOn) {
    const CallFault& c = GetParam();
    const Outcome got = run(installer(), c.call, 0);
    EXPECT_EQ(got.open, c.want.open);
    if (c.want.describe != ANY) {
        EXPECT_EQ(got.describe, c.want.describe);
    }
    if (c.want.close != ANY) {
        EXPECT_EQ(got.close, c.want.close);
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, CallFaultTest, ::testing::ValuesIn(callFaults),
                         [](const auto& info) { return "Call" + std::to_string(info.param.call); });

struct AllocFault {
    int alloc; // 1-based number of the failing allocation; 0 none
    APIRET open, describe;
    bool vendor, version, text;
    int probe;
    std::int32_t minor; // of 0.9.16, as the probe sees it
};

// Allocations in order: record, DOS header, linear header, name-table buffer, description,
// vendor, version, text. A failed split piece is only absent; the read still succeeds.
const AllocFault allocFaults[] = {
    {0, NO_ERROR, NO_ERROR, true, true, true, 1, 9},
    {1, ERROR_NOT_ENOUGH_MEMORY, ANY, false, false, false, 0, 0},
    {2, ERROR_NOT_ENOUGH_MEMORY, ANY, false, false, false, 0, 0},
    {3, ERROR_NOT_ENOUGH_MEMORY, ANY, false, false, false, 0, 0},
    {4, NO_ERROR, ERROR_NOT_ENOUGH_MEMORY, false, false, false, 0, 0},
    {5, NO_ERROR, ERROR_NOT_ENOUGH_MEMORY, false, false, false, 0, 0},
    {6, NO_ERROR, NO_ERROR, false, true, true, 1, 9},
    {7, NO_ERROR, NO_ERROR, true, false, true, 1, 0},
    {8, NO_ERROR, NO_ERROR, true, true, false, 1, 9},
};

void PrintTo(const AllocFault& c, std::ostream* os) {
    *os << "allocation " << c.alloc;
}

class AllocFaultTest : public FaultTest, public ::testing::WithParamInterface<AllocFault> {};

TEST_P(AllocFaultTest, GivesEightOrLeavesThePieceAbsent) {
    const AllocFault& c = GetParam();
    const std::string path = installer();
    const Outcome got = run(path, 0, c.alloc);
    EXPECT_EQ(got.open, c.open);
    if (c.describe != ANY) {
        EXPECT_EQ(got.describe, c.describe);
    }
    EXPECT_EQ(got.vendor, c.vendor);
    EXPECT_EQ(got.version, c.version);
    EXPECT_EQ(got.text, c.text);
    if (c.alloc == 0) {
        EXPECT_EQ(faults::allocationsMade(), 8) << "allocations not covered by the table";
    }

    std::int32_t major = -1, minor = -1, revision = -1;
    faults::arm(0, c.alloc);
    const int probed = probeExeVersion(path.c_str(), &major, &minor, &revision);
    faults::disarm();
    EXPECT_EQ(probed, c.probe);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(faults::openHandles(), 0);
    EXPECT_EQ(faults::liveAllocations(), 0);
}

INSTANTIATE_TEST_SUITE_P(Allocations, AllocFaultTest, ::testing::ValuesIn(allocFaults),
                         [](const auto& info) {
                             return "Alloc" + std::to_string(info.param.alloc);
                         });

// Every call and every allocation of other shapes fails in turn; nothing may leak, and each
// failure either surfaces as the failing call's code or as the shape's own outcome.
struct Shape {
    const char* name;
    testsupport::ExeSpec recipe;
};

testsupport::ExeSpec shaped(void (*f)(testsupport::ExeSpec&)) {
    testsupport::ExeSpec s;
    s.description = "@#V:1.2.3#@t";
    f(s);
    return s;
}

const Shape shapes[] = {
    {"Dos", shaped([](testsupport::ExeSpec& s) { s.relocOffset = 0; })},
    {"NoStub", shaped([](testsupport::ExeSpec& s) { s.dosStub = false; })},
    {"Ne", shaped([](testsupport::ExeSpec& s) { s.linearSignature = "NE"; })},
    {"CutLinearHeader", shaped([](testsupport::ExeSpec& s) { s.cutAt = 200; })},
    {"NoNameTable", shaped([](testsupport::ExeSpec& s) { s.nameTablePos = 0; })},
    {"Length0", shaped([](testsupport::ExeSpec& s) { s.lengthByte = 0; })},
};

void PrintTo(const Shape& c, std::ostream* os) {
    *os << c.name;
}

class SweepTest : public FaultTest, public ::testing::WithParamInterface<Shape> {};

TEST_P(SweepTest, NothingLeaksOnAnyFailure) {
    const std::string path =
        sandbox.write("x.exe", testsupport::buildExe(GetParam().recipe).bytes).string();
    const Outcome clean = run(path, 0, 0);
    const int callCount = static_cast<int>(faults::calls().size());
    const int allocCount = faults::allocationsMade();
    for (int k = 1; k <= callCount; ++k) {
        const Outcome got = run(path, k, 0);
        const Call failed = faults::calls()[k - 1].call;
        const APIRET code = failed == Call::Open   ? faults::OPEN_FAILURE
                            : failed == Call::Seek ? faults::SEEK_FAILURE
                            : failed == Call::Read ? faults::READ_FAILURE
                                                   : faults::CLOSE_FAILURE;
        if (got.open != NO_ERROR) {
            EXPECT_TRUE(got.open == code || got.open == clean.open) << "call " << k;
        }
    }
    for (int k = 1; k <= allocCount; ++k) {
        const Outcome got = run(path, 0, k);
        if (got.open != NO_ERROR) {
            EXPECT_TRUE(got.open == ERROR_NOT_ENOUGH_MEMORY || got.open == clean.open)
                << "allocation " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SweepTest, ::testing::ValuesIn(shapes),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
