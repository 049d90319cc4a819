#include "tools/common/workpool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace workpool {

namespace {

constexpr std::uint64_t NONE = std::numeric_limits<std::uint64_t>::max();

struct Piece {
    std::vector<std::uint8_t> bytes;
    bool restart = false; // drop what the job wrote so far
};

struct Entry {
    std::uint64_t index = 0; // in the order of submission
    Job job;
    std::deque<Piece> pieces;
    std::size_t queued = 0; // bytes of the pieces not yet drained
    bool done = false;
    bool ran = false;
};

// The caller's output as a job run on the caller's thread sees it: a failure is kept, with its
// errno, for drain to report.
class Watched : public Output {
  public:
    explicit Watched(Output& out) : out(out) {}
    bool write(const std::uint8_t* p, std::size_t n) override { return keep(out.write(p, n)); }
    bool restart() override { return keep(out.restart()); }
    bool failed = false;
    int error = 0;

  private:
    bool keep(bool ok) {
        if (!ok && !failed) {
            failed = true;
            error = errno;
        }
        return ok;
    }
    Output& out;
};

} // namespace

class OrderedPool::Impl {
  public:
    Impl(unsigned workers, const Limits& limits) : limits(limits) {
        // Fewer threads than asked still run every job.
        for (unsigned w = 0; w < workers; ++w) {
            std::thread t;
            if (!startQuietThread(t, [this, w] { work(w); }))
                break;
            threads.push_back(std::move(t));
        }
    }

    ~Impl() {
        stop();
        for (std::thread& t : threads)
            t.join();
    }

    unsigned workers() const { return unsigned(threads.size()); }

    bool full() {
        std::lock_guard<std::mutex> lock(m);
        return submitted - drained >= limits.jobs;
    }

    void submit(Job job) {
        {
            std::lock_guard<std::mutex> lock(m);
            entries.emplace_back();
            entries.back().index = submitted++;
            entries.back().job = std::move(job);
        }
        jobCv.notify_one();
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(m);
            stopping = true;
        }
        jobCv.notify_all();
        roomCv.notify_all();
    }

    bool drain(Output& out, bool& ran) {
        ran = false;
        if (threads.empty())
            return drainHere(out, ran);
        std::unique_lock<std::mutex> lock(m);
        if (entries.empty())
            return true;
        Entry& e = entries.front();
        for (;;) {
            writerCv.wait(lock, [&] { return e.done || worthWaking(e) || abandoned(e); });
            if (abandoned(e)) {
                // Behind a stop: a job not started yet never is, a running one fails its next
                // write; either drains empty.
                if (!e.done && e.index == taken) {
                    ++taken;
                    e.done = true;
                }
                writerCv.wait(lock, [&] { return e.done; });
                dropPieces(e);
                return pop();
            }
            if (e.pieces.empty()) {
                if (!e.done)
                    continue;
                ran = e.ran;
                return pop();
            }
            Piece piece = std::move(e.pieces.front());
            e.pieces.pop_front();
            lock.unlock();
            const bool ok =
                piece.restart ? out.restart() : out.write(piece.bytes.data(), piece.bytes.size());
            const int err = errno;
            lock.lock();
            e.queued -= piece.bytes.size();
            queued -= piece.bytes.size();
            roomMade();
            if (!ok) {
                stopping = true;
                jobCv.notify_all();
                roomCv.notify_all();
                errno = err;
                return false;
            }
        }
    }

  private:
    // One job's output, queued for the caller.
    class Queued : public Output {
      public:
        Queued(Impl& pool, Entry& entry) : pool(pool), entry(entry) {}
        bool write(const std::uint8_t* p, std::size_t n) override {
            if (n == 0)
                return true;
            Piece piece;
            piece.bytes.assign(p, p + n);
            std::unique_lock<std::mutex> lock(pool.m);
            while (!pool.abandoned(entry) && !pool.fits(entry, n)) {
                ++pool.roomWaiters;
                pool.roomCv.wait(lock);
                --pool.roomWaiters;
            }
            if (pool.abandoned(entry))
                return false;
            entry.queued += n;
            pool.queued += n;
            entry.pieces.push_back(std::move(piece));
            pool.wakeWriter(entry);
            return true;
        }
        bool restart() override {
            std::lock_guard<std::mutex> lock(pool.m);
            if (pool.abandoned(entry))
                return false;
            pool.dropPieces(entry);
            Piece mark;
            mark.restart = true;
            entry.pieces.push_back(std::move(mark));
            pool.roomMade();
            return true;
        }

      private:
        Impl& pool;
        Entry& entry;
    };

    // Without workers: the job runs now, straight into the caller's output.
    bool drainHere(Output& out, bool& ran) {
        Job job;
        {
            std::lock_guard<std::mutex> lock(m);
            if (entries.empty())
                return true;
            job = std::move(entries.front().job);
            entries.pop_front();
            ++drained;
        }
        if (stopping)
            return true;
        Watched watched(out);
        ran = job(watched, 0);
        if (!ran)
            stopping = true;
        if (watched.failed) {
            errno = watched.error;
            return false;
        }
        return true;
    }

    // With m held: the oldest job goes.
    bool pop() {
        entries.pop_front();
        ++drained;
        roomMade();
        return true;
    }

    // With m held: queued bytes went, the oldest job changed, or jobs were given up; a worker
    // waiting to queue a piece looks again.
    void roomMade() {
        if (roomWaiters)
            roomCv.notify_all();
    }

    // With m held: the job's queued pieces go unwritten.
    void dropPieces(Entry& e) {
        for (const Piece& piece : e.pieces) {
            e.queued -= piece.bytes.size();
            queued -= piece.bytes.size();
        }
        e.pieces.clear();
    }

    // With m held: the oldest job has enough queued that the caller should write it out now,
    // before the job ends; the job would wait for room soon after.
    bool worthWaking(const Entry& e) const {
        return e.queued >= std::max<std::size_t>(limits.headBytes / 2, 1);
    }

    // With m held: the caller waits on the oldest job only, for its end or for enough of its
    // output (a wake per piece of every job would cost more than the writing).
    void wakeWriter(const Entry& e) {
        if (e.index == drained && (e.done || worthWaking(e)))
            writerCv.notify_one();
    }

    // With m held: the pool is stopped, or a job before this one asked to stop.
    bool abandoned(const Entry& e) const { return stopping || e.index > stoppedAt; }

    // With m held: n more bytes of e may be queued now.
    bool fits(const Entry& e, std::size_t n) const {
        if (e.index == drained)
            return e.queued < limits.headBytes;
        return queued + n <= limits.bytes;
    }

    void work(unsigned worker) {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            jobCv.wait(lock,
                       [this] { return stopping || (taken < submitted && taken <= stoppedAt); });
            if (stopping)
                return;
            Entry& e = entries[std::size_t(taken - drained)];
            ++taken;
            lock.unlock();
            Queued out(*this, e);
            const bool ran = e.job(out, worker);
            e.job = nullptr; // what it holds goes now, not when it is drained
            lock.lock();
            e.done = true;
            e.ran = ran;
            if (!ran) {
                // The jobs behind it are given up: the caller may wait on one of them.
                stoppedAt = std::min(stoppedAt, e.index);
                roomMade();
                writerCv.notify_one();
            } else {
                wakeWriter(e);
            }
        }
    }

    const Limits limits;
    std::mutex m;
    std::condition_variable writerCv; // the oldest job has a piece or is done
    std::condition_variable jobCv;    // a job to take, or the end
    std::condition_variable roomCv;   // room for a piece, or the end
    unsigned roomWaiters = 0;         // workers waiting on roomCv
    std::deque<Entry> entries;        // submitted and not yet drained, in order
    std::uint64_t submitted = 0, taken = 0, drained = 0;
    std::size_t queued = 0;
    std::uint64_t stoppedAt = NONE;
    bool stopping = false;
    std::vector<std::thread> threads;
};

OrderedPool::OrderedPool(unsigned workers, const Limits& limits)
    : impl(new Impl(workers > 1 ? workers : 0, limits)) {}

OrderedPool::~OrderedPool() = default;

unsigned OrderedPool::workers() const {
    return impl->workers();
}

bool OrderedPool::full() const {
    return impl->full();
}

void OrderedPool::submit(Job job) {
    impl->submit(std::move(job));
}

bool OrderedPool::drain(Output& out, bool& ran) {
    return impl->drain(out, ran);
}

void OrderedPool::stop() {
    impl->stop();
}

bool startQuietThread(std::thread& thread, std::function<void()> body) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    bool started = true;
    try {
        thread = std::thread(std::move(body));
    } catch (const std::system_error&) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return started;
}

unsigned processorCount() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

} // namespace workpool
