// The read-ahead through which the walks read the archive: whatever the order of seeks and reads,
// and however the reads of the file deliver, it gives the file's bytes at the position asked
// for; a failed read or seek is reported, and a later seek starts afresh; settled, the handle
// stands where the reading does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive/pipeline.h"
#include "archive/readahead.h"
#include "platform/rtfile.h"
#include "tests/archive/fixture.h"
#include "tests/doubles/rtfault.h"

namespace {

constexpr std::uint32_t BLOCK = EXTRACT_BUFFER_SIZE;
constexpr std::size_t FILE_SIZE = 3 * BLOCK + 1000;

struct Step {
    std::int64_t seek; // -1: read on from where the last read ended
    std::uint32_t read;
};

// Small reads in a row, reads across the buffer's end, a read of a whole block, seeks back and
// forth within what is buffered and beyond it, and reads at and past the end of the file.
const std::vector<Step> STEPS = {
    {0, 285},
    {-1, 10},
    {-1, 285},
    {100, 50},
    {2000, 285},
    {-1, BLOCK - 100},
    {-1, 500},
    {BLOCK - 10, 20},
    {-1, BLOCK},
    {10, 285},
    {3 * BLOCK, 285},
    {-1, 24},
    {FILE_SIZE - 5, 285},
    {-1, 285},
    {FILE_SIZE, 10},
    {BLOCK * 2 + 3, BLOCK},
    {-1, BLOCK},
    {-1, 1},
    {0, 1},
    {-1, BLOCK},
};

class ArchiveReadAhead : public testsupport::SandboxTest {
  protected:
    void SetUp() override {
        bytes = fixture::filler(FILE_SIZE, 7);
        handle = rtOpen(fixture::writeTo(sandbox, "data.bin", bytes).c_str(), RT_O_RDONLY,
                        RT_SH_DENYNO, 0);
        ASSERT_GT(handle, 0);
    }
    void TearDown() override {
        rtClearFaults();
        rtClose(handle);
    }

    // Reads n bytes at the reader's position pos and checks them against the file; gives the
    // new position.
    std::int64_t readAndCheck(TSReadAhead& reader, std::int64_t pos, std::uint32_t n,
                              const std::string& what) {
        std::vector<char> got(n + 1, '\x5A');
        const int count = reader.read(got.data(), n);
        const std::int64_t left = static_cast<std::int64_t>(bytes.size()) - pos;
        const int expected = static_cast<int>(std::min<std::int64_t>(n, left < 0 ? 0 : left));
        EXPECT_EQ(count, expected) << what;
        if (count == expected && count > 0) {
            EXPECT_EQ(std::memcmp(got.data(), bytes.data() + pos, std::size_t(count)), 0) << what;
        }
        EXPECT_EQ(got[n], '\x5A') << what << ": wrote past the request";
        return pos + (count > 0 ? count : 0);
    }

    void runSteps(TSReadAhead& reader, const std::string& how) {
        std::int64_t pos = 0;
        for (std::size_t i = 0; i < STEPS.size(); ++i) {
            const std::string what = how + ", step " + std::to_string(i);
            if (STEPS[i].seek >= 0) {
                ASSERT_EQ(reader.seek(STEPS[i].seek), STEPS[i].seek) << what;
                pos = STEPS[i].seek;
            }
            pos = readAndCheck(reader, pos, STEPS[i].read, what);
        }
    }

    arcbuild::Bytes bytes;
    int handle = -1;
};

TEST_F(ArchiveReadAhead, GivesTheFilesBytesWhateverTheOrder) {
    {
        TSReadAhead reader(handle);
        runSteps(reader, "whole reads");
    }
    rtInjectFault(RT_FAULT_READ, 1, RT_FAULT_SHORT, true); // every read delivers half
    TSReadAhead reader(handle);
    runSteps(reader, "short reads");
}

// Read after read of 285 bytes from a block's start: one read of the file per block; a whole
// block asked for with nothing buffered costs one read, straight into the caller's memory.
TEST_F(ArchiveReadAhead, ReadsTheFileABlockAtATime) {
    TSReadAhead reader(handle);
    ASSERT_EQ(reader.seek(0), 0);
    rtClearFaults();
    std::int64_t pos = 0;
    while (pos + 285 <= 2 * BLOCK)
        pos = readAndCheck(reader, pos, 285, "at " + std::to_string(pos));
    EXPECT_EQ(rtFaultCalls(RT_FAULT_READ), 2u);
    ASSERT_EQ(reader.seek(2 * BLOCK + 100), 2 * BLOCK + 100); // beyond what is buffered
    EXPECT_EQ(rtFaultCalls(RT_FAULT_SEEK), 1u);
    rtClearFaults();
    readAndCheck(reader, 2 * BLOCK + 100, BLOCK, "a whole block");
    EXPECT_EQ(rtFaultCalls(RT_FAULT_READ), 1u);
}

TEST_F(ArchiveReadAhead, AFailedReadOrSeekIsReportedAndASeekStartsAfresh) {
    TSReadAhead reader(handle);
    ASSERT_EQ(reader.seek(500), 500);
    char buf[285];
    rtInjectFault(RT_FAULT_READ, 1, RT_FAULT_FAIL);
    EXPECT_EQ(reader.read(buf, sizeof buf), -1);
    ASSERT_EQ(reader.seek(500), 500);
    readAndCheck(reader, 500, 285, "after the failed read");
    rtInjectFault(RT_FAULT_SEEK, 1, RT_FAULT_FAIL);
    EXPECT_EQ(reader.seek(2 * BLOCK), -1);
    rtClearFaults();
    ASSERT_EQ(reader.seek(600), 600); // what was buffered before the failed seek is gone
    readAndCheck(reader, 600, 285, "after the failed seek");
    EXPECT_EQ(reader.seek(-1), -1);
}

TEST_F(ArchiveReadAhead, SettledTheHandleStandsWhereTheReadingDoes) {
    TSReadAhead reader(handle);
    ASSERT_EQ(reader.seek(1000), 1000);
    char buf[285];
    ASSERT_EQ(reader.read(buf, sizeof buf), 285);
    EXPECT_EQ(rtTell(handle), 1000 + BLOCK); // read ahead
    EXPECT_EQ(reader.settle(), 0);
    EXPECT_EQ(rtTell(handle), 1285);
    ASSERT_EQ(reader.read(buf, sizeof buf), 285); // reading goes on from there
    EXPECT_EQ(std::memcmp(buf, bytes.data() + 1285, sizeof buf), 0);
}

} // namespace
