// The ordered pool on several threads: what the caller drains is, job by job, what the jobs
// wrote, in the order they were submitted, however the workers finish; the bytes queued for the
// jobs behind the oldest stay within the limit and come back as the caller drains them; a job
// that stops, an output that fails and the caller's stop end what comes behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "tools/common/workpool.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using workpool::Limits;
using workpool::OrderedPool;
using workpool::Output;

// Job i's bytes: some jobs write nothing, a few write several hundred KiB.
Bytes jobBytes(std::size_t i) {
    const std::size_t n = i % 11 == 0 ? 0 : i % 37 == 5 ? 300000 + i : (i * 7919) % 20000;
    Bytes b(n);
    for (std::size_t k = 0; k < n; ++k)
        b[k] = std::uint8_t(i * 31 + k / 7);
    return b;
}

// Writes b into out in pieces of sizes that vary with i.
bool writeInPieces(Output& out, const Bytes& b, std::size_t i) {
    for (std::size_t at = 0; at < b.size();) {
        const std::size_t n = std::min(b.size() - at, 1 + (i * 131 + at) % 9000);
        if (!out.write(b.data() + at, n))
            return false;
        at += n;
    }
    return true;
}

// The caller's output for one job at a time: what it was given since the job's start.
class Collected : public Output {
  public:
    bool write(const std::uint8_t* p, std::size_t n) override {
        bytes.insert(bytes.end(), p, p + n);
        return true;
    }
    bool restart() override {
        bytes.clear();
        return true;
    }
    Bytes bytes;
};

struct Shape {
    const char* name;
    unsigned workers;
    Limits limits;
};

void PrintTo(const Shape& s, std::ostream* os) {
    *os << s.name;
}

class PoolOrder : public ::testing::TestWithParam<Shape> {};

// Jobs that finish out of order, some of them writing a false start first and restarting,
// drain in the order of submission with exactly their own bytes; each runs once, on a worker
// number below slots().
TEST_P(PoolOrder, DrainsEachJobsBytesInOrder) {
    OrderedPool pool(GetParam().workers, GetParam().limits);
    const std::size_t jobs = 400;
    std::vector<std::atomic<int>> runs(jobs);
    std::atomic<unsigned> badWorker{0};
    std::size_t submitted = 0;
    for (std::size_t drained = 0; drained < jobs; ++drained) {
        while (submitted < jobs && !pool.full()) {
            const std::size_t i = submitted++;
            pool.submit([i, &runs, &badWorker, &pool](Output& out, unsigned worker) {
                ++runs[i];
                if (worker >= pool.slots())
                    ++badWorker;
                if (i % 13 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                if (i % 9 == 4) {
                    const Bytes junk(5000 + i, 0xEE);
                    if (!out.write(junk.data(), junk.size()) || !out.restart())
                        return false;
                }
                return writeInPieces(out, jobBytes(i), i);
            });
        }
        Collected out;
        bool ran = false;
        ASSERT_TRUE(pool.drain(out, ran)) << "job " << drained;
        EXPECT_TRUE(ran) << "job " << drained;
        ASSERT_EQ(out.bytes, jobBytes(drained)) << "job " << drained;
    }
    for (std::size_t i = 0; i < jobs; ++i)
        EXPECT_EQ(runs[i], 1) << "job " << i;
    EXPECT_EQ(badWorker, 0u);
}

INSTANTIATE_TEST_SUITE_P(Shapes, PoolOrder,
                         ::testing::Values(Shape{"OnTheCallersThread", 1, Limits()},
                                           Shape{"TwoWorkers", 2, Limits()},
                                           Shape{"EightWorkersDefaults", 8, Limits()},
                                           Shape{"EightWorkersOneJobAhead", 8, {1, 1, 1}},
                                           Shape{"FourWorkersSmallBudget", 4, {16, 4096, 1024}}),
                         [](const auto& info) { return std::string(info.param.name); });

constexpr std::size_t PIECE = 4096;

// Runs drains on a thread of its own; false when they have not ended after a while (the pool
// is stopped then, so that its jobs end).
bool drainsEnd(OrderedPool& pool, const std::function<void()>& drains) {
    std::future<void> done = std::async(std::launch::async, drains);
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready)
        return true;
    pool.stop();
    done.wait();
    return false;
}

// While the caller holds back, the jobs behind the oldest queue their pieces up to the limit and
// no further; what the caller drains is room again, round after round, for the oldest job (which
// writes more than its own limit) and for the jobs behind it.
TEST(PoolBytes, QueuedBytesStayBoundedAndComeBack) {
    const unsigned workers = 4;
    const Limits limits{64, 64 * 1024, 16 * 1024};
    OrderedPool pool(workers, limits);
    std::atomic<std::int64_t> queued{0}, most{0};
    std::atomic<int> finished{0};
    // Counted before the write returns, so that the count is never below the pool's own.
    auto job = [&](std::size_t pieces) {
        return [&, pieces](Output& out, unsigned) {
            const Bytes piece(PIECE, 0x5A);
            for (std::size_t k = 0; k < pieces; ++k) {
                const std::int64_t now = queued += PIECE;
                for (std::int64_t m = most; now > m && !most.compare_exchange_weak(m, now);) {
                }
                if (!out.write(piece.data(), piece.size())) {
                    queued -= PIECE;
                    return false;
                }
            }
            ++finished;
            return true;
        };
    };
    class Counting : public Output {
      public:
        explicit Counting(std::atomic<std::int64_t>& queued) : queued(queued) {}
        bool write(const std::uint8_t*, std::size_t n) override {
            queued -= std::int64_t(n);
            return true;
        }
        bool restart() override { return true; }
        std::atomic<std::int64_t>& queued;
    };
    bool allQueued = true;
    const bool ended = drainsEnd(pool, [&] {
        for (int round = 0; round < 6 && allQueued; ++round) {
            // The oldest writes 48 KiB through its 16 KiB limit; five jobs behind it 8 KiB
            // each, which fit beside the oldest's 16 KiB in the 64 KiB of the pool.
            finished = 0;
            pool.submit(job(12));
            for (int j = 0; j < 5; ++j)
                pool.submit(job(2));
            // The jobs behind the oldest end without a drain; the oldest waits for it.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (finished < 5 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            allQueued = finished >= 5;
            Counting out(queued);
            for (int j = 0; j < 6; ++j) {
                bool ran = false;
                EXPECT_TRUE(pool.drain(out, ran));
                EXPECT_TRUE(ran);
            }
        }
    });
    ASSERT_TRUE(ended) << "the oldest job could not queue past its limit while the caller drained";
    EXPECT_TRUE(allQueued) << "the jobs behind the oldest found no room after earlier rounds";
    EXPECT_EQ(queued, 0);
    // The oldest's limit and one piece over it, the limit of the others, and one piece that
    // each worker counted before its write returned.
    EXPECT_LE(most, std::int64_t(limits.headBytes + limits.bytes + PIECE + workers * PIECE));
}

struct StopCase {
    const char* name;
    unsigned workers;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class PoolStops : public ::testing::TestWithParam<StopCase> {};

// A job that returns false is drained with its bytes; those behind it drain empty, as on the
// caller's thread alone.
TEST_P(PoolStops, AJobThatStopsEndsTheJobsBehindIt) {
    OrderedPool pool(GetParam().workers);
    const std::size_t jobs = 60, stopper = 25;
    for (std::size_t i = 0; i < jobs; ++i)
        pool.submit([i](Output& out, unsigned) {
            return writeInPieces(out, jobBytes(i), i) && i != stopper;
        });
    for (std::size_t i = 0; i < jobs; ++i) {
        Collected out;
        bool ran = true;
        ASSERT_TRUE(pool.drain(out, ran)) << "job " << i;
        EXPECT_EQ(ran, i < stopper) << "job " << i;
        EXPECT_EQ(out.bytes, i <= stopper ? jobBytes(i) : Bytes()) << "job " << i;
    }
}

// The caller's output fails with its errno: drain says so, the pool stops, and what is drained
// after it is empty.
TEST_P(PoolStops, AFailedOutputStopsThePool) {
    OrderedPool pool(GetParam().workers);
    const std::size_t jobs = 40, failing = 12;
    for (std::size_t i = 0; i < jobs; ++i)
        pool.submit([i](Output& out, unsigned) { return writeInPieces(out, jobBytes(i), i); });
    class Full : public Output {
      public:
        bool write(const std::uint8_t*, std::size_t) override {
            errno = ENOSPC;
            return false;
        }
        bool restart() override { return true; }
    };
    for (std::size_t i = 0; i < jobs; ++i) {
        bool ran = true;
        if (i == failing) {
            Full full;
            errno = 0;
            EXPECT_FALSE(pool.drain(full, ran));
            EXPECT_EQ(errno, ENOSPC);
            continue;
        }
        Collected out;
        EXPECT_TRUE(pool.drain(out, ran)) << "job " << i;
        EXPECT_EQ(ran, i < failing) << "job " << i;
        EXPECT_EQ(out.bytes, i < failing ? jobBytes(i) : Bytes()) << "job " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, PoolStops,
                         ::testing::Values(StopCase{"OnTheCallersThread", 1},
                                           StopCase{"FourWorkers", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// The caller's stop: the running jobs' next writes fail, the jobs not yet started never start,
// and every job drains empty.
TEST(PoolCancel, StopEndsRunningJobsAndStartsNoMore) {
    OrderedPool pool(2);
    std::atomic<bool> stopped{false};
    std::atomic<int> started{0}, failedWrites{0};
    for (int i = 0; i < 10; ++i)
        pool.submit([&](Output& out, unsigned) {
            ++started;
            while (!stopped)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const std::uint8_t byte = 1;
            if (!out.write(&byte, 1))
                ++failedWrites;
            return true;
        });
    while (started < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pool.stop();
    stopped = true;
    for (int i = 0; i < 10; ++i) {
        Collected out;
        bool ran = true;
        EXPECT_TRUE(pool.drain(out, ran));
        EXPECT_FALSE(ran);
        EXPECT_TRUE(out.bytes.empty());
    }
    EXPECT_EQ(started, 2);
    EXPECT_EQ(failedWrites, 2);
}

} // namespace
