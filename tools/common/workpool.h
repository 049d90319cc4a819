// Work on every core with the results in order: the caller submits jobs in order, worker
// threads run them, each writing its output in pieces, and the caller drains the jobs in the
// order it submitted them, piece by piece, into an output of its own. What reaches that output
// is what the jobs would give run one after another on the caller's thread; with one worker
// they are (no thread is started).
//
// Memory stays bounded: the caller submits at most Limits::jobs ahead of what it drained (full
// says when to drain first), and the pieces of jobs behind the oldest take at most
// Limits::bytes; the oldest job may always queue Limits::headBytes more, so that the caller
// never waits on the jobs behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace workpool {

// Where a job's output goes.
class Output {
  public:
    virtual ~Output() = default;
    virtual bool write(const std::uint8_t* p, std::size_t n) = 0;
    // Drops what the job wrote so far; it writes again from the start.
    virtual bool restart() = 0;
};

struct Limits {
    std::uint64_t jobs = 4096;        // submitted and not yet drained; at least 1
    std::size_t bytes = 32u << 20;    // queued for the jobs behind the oldest; at least 1
    std::size_t headBytes = 4u << 20; // queued for the oldest; at least 1
};

// A job: writes its output into out; worker numbers the thread it runs on (from 0, below
// slots()), for state of its own. false: the jobs submitted after it are not wanted (they are
// not started, or see their writes fail); the caller still drains it, and those after it
// drain empty.
typedef std::function<bool(Output& out, unsigned worker)> Job;

class OrderedPool {
  public:
    explicit OrderedPool(unsigned workers, const Limits& limits = Limits());
    ~OrderedPool(); // abandons what was not drained
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    // The number of worker threads (0: jobs run on the caller's thread as they are drained).
    unsigned workers() const;
    // The number of worker numbers a job may see: the workers, or 1 without any.
    unsigned slots() const { return workers() ? workers() : 1; }
    // Submitting now would pass Limits::jobs: drain first.
    bool full() const;
    void submit(Job job);
    // Writes the oldest job's output into out as it comes and waits for the job's end. Returns
    // false when a write or restart of out failed (errno as out left it); the pool is stopped
    // then. ran tells what the job returned (false also for a job abandoned behind a failed
    // one).
    bool drain(Output& out, bool& ran);
    // Stops the pool: nothing more is started, running jobs fail their next write.
    void stop();

    class Impl;

  private:
    std::unique_ptr<Impl> impl;
};

// Starts thread on body with every signal blocked, so that signals reach the caller's thread
// as in a program without other threads. False when no thread can be started.
bool startQuietThread(std::thread& thread, std::function<void()> body);

// The number of processors this process may run on (at least 1).
unsigned processorCount();

} // namespace workpool
