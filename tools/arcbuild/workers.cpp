// The pool that compresses files ahead of the writer.
//
// Workers take the files in archive order, one file each at a time, and queue each file's
// output in pieces; the writer drains the files strictly in order. Two limits keep memory
// bounded whatever the tree: the number of files taken and not yet written, and the bytes
// queued for files behind the one being written. The file being written may always queue up to
// its own limit more, so that the writer never waits on the files behind it.
// A worker that fails marks its file; the writer reports the first failed file in order, which
// is the one the writer would have met compressing alone.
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

#include "tools/arcbuild/filedata.h"

namespace arcbuild {

namespace {

constexpr std::uint64_t NONE = std::numeric_limits<std::uint64_t>::max();

struct Piece {
    Bytes bytes;
    bool restart = false; // drop what was written of the file so far
};

struct Job {
    std::uint64_t index = 0; // in archive order, counted over all packages
    const FileSpec* file = nullptr;
    std::uint64_t size = 0;
    std::deque<Piece> pieces;
    std::size_t queued = 0; // bytes of the pieces not yet written
    bool done = false;
    bool ok = false;
    DataFields fields;
    std::string error;
};

} // namespace

class FileData::Pool {
  public:
    Pool(const std::vector<PackageSpec>& packages,
         const std::vector<std::vector<std::uint64_t>>& sizes, unsigned workers,
         const PoolLimits& limits)
        : packages(packages), sizes(sizes), limits(limits) {
        file = std::size_t(-1);
        advance();
        // The workers take no signal: an interrupt is handled by the writer's thread, which
        // removes the temporary output before the process ends.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        try {
            for (unsigned w = 0; w < workers; ++w)
                threads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Fewer threads than asked still compress everything.
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(m);
            stopping = true;
        }
        workerCv.notify_all();
        for (std::thread& t : threads)
            t.join();
    }

    bool running() const { return !threads.empty(); }

    bool writeNext(DataOut& out, DataFields& f, std::string* error) {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            writerCv.wait(lock, [this] {
                return !jobs.empty() && (jobs.front().done || !jobs.front().pieces.empty());
            });
            Job& j = jobs.front();
            if (j.pieces.empty()) {
                if (!j.ok) {
                    stop();
                    return fail(error, j.error);
                }
                f = j.fields;
                jobs.pop_front();
                ++written;
                workerCv.notify_all();
                return true;
            }
            Piece piece = std::move(j.pieces.front());
            j.pieces.pop_front();
            lock.unlock();
            const bool ok =
                piece.restart ? out.restart() : out.write(piece.bytes.data(), piece.bytes.size());
            const int err = errno;
            lock.lock();
            j.queued -= piece.bytes.size();
            queued -= piece.bytes.size();
            workerCv.notify_all();
            if (!ok) {
                stop();
                errno = err;
                return writeFailed(error);
            }
        }
    }

  private:
    // One file's output, queued for the writer.
    class JobOut : public DataOut {
      public:
        JobOut(Pool& pool, Job& job) : pool(pool), job(job) {}
        bool write(const std::uint8_t* p, std::size_t n) override {
            if (n == 0)
                return true;
            Piece piece;
            piece.bytes.assign(p, p + n);
            std::unique_lock<std::mutex> lock(pool.m);
            pool.workerCv.wait(lock, [&] { return pool.abandoned(job) || pool.fits(job, n); });
            if (pool.abandoned(job))
                return false;
            job.queued += n;
            pool.queued += n;
            job.pieces.push_back(std::move(piece));
            pool.writerCv.notify_one();
            return true;
        }
        bool restart() override {
            std::lock_guard<std::mutex> lock(pool.m);
            if (pool.abandoned(job))
                return false;
            for (const Piece& piece : job.pieces) {
                job.queued -= piece.bytes.size();
                pool.queued -= piece.bytes.size();
            }
            job.pieces.clear();
            Piece mark;
            mark.restart = true;
            job.pieces.push_back(std::move(mark));
            pool.writerCv.notify_one();
            pool.workerCv.notify_all();
            return true;
        }

      private:
        Pool& pool;
        Job& job;
    };

    // With m held: the build is over, or a file before this one failed.
    bool abandoned(const Job& job) const { return stopping || job.index > failedAt; }

    // With m held: n more bytes of job may be queued now.
    bool fits(const Job& job, std::size_t n) const {
        if (job.index == written)
            return job.queued < limits.headBytes;
        return queued + n <= limits.bytes;
    }

    // With m held: no worker takes or queues anything more.
    void stop() {
        stopping = true;
        workerCv.notify_all();
    }

    void work() {
        Buffers bufs;
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            workerCv.wait(lock,
                          [this] { return stopping || atEnd() || taken - written < limits.files; });
            if (stopping || atEnd())
                return;
            jobs.emplace_back();
            Job& j = jobs.back();
            j.index = taken++;
            j.file = &packages[pack].files[file];
            j.size = sizes[pack][file];
            advance();
            lock.unlock();
            JobOut out(*this, j);
            DataFields f;
            std::string why;
            const bool ok = writeData(*j.file, j.size, out, bufs, f, &why);
            lock.lock();
            j.done = true;
            j.ok = ok;
            j.fields = f;
            j.error = std::move(why);
            if (!ok)
                failedAt = std::min(failedAt, j.index);
            if (j.index == written)
                writerCv.notify_one();
        }
    }

    // With m held: every file is taken, or every file still to take comes behind a failed one.
    bool atEnd() const { return pack == packages.size() || taken > failedAt; }

    // Moves the cursor to the next file, over empty packages (with m held once workers run).
    void advance() {
        ++file;
        while (pack < packages.size() && file == packages[pack].files.size()) {
            ++pack;
            file = 0;
        }
    }

    const std::vector<PackageSpec>& packages;
    const std::vector<std::vector<std::uint64_t>>& sizes;
    const PoolLimits limits;
    std::mutex m;
    std::condition_variable writerCv; // the file being written has a piece or is done
    std::condition_variable workerCv; // room in the window or the budget, or the end
    std::deque<Job> jobs;             // taken and not yet written, in order
    std::size_t pack = 0, file = 0;   // the next file to take
    std::uint64_t taken = 0, written = 0;
    std::size_t queued = 0;
    std::uint64_t failedAt = NONE;
    bool stopping = false;
    std::vector<std::thread> threads;
};

FileData::FileData(const std::vector<PackageSpec>& packages,
                   const std::vector<std::vector<std::uint64_t>>& sizes, unsigned workers,
                   const PoolLimits& limits)
    : packages(packages), sizes(sizes) {
    std::uint64_t files = 0;
    for (const PackageSpec& p : packages)
        files += p.files.size();
    workers = unsigned(std::min<std::uint64_t>(workers, files));
    if (workers > 1) {
        pool.reset(new Pool(packages, sizes, workers, limits));
        if (!pool->running())
            pool.reset();
    }
}

FileData::~FileData() = default;

bool FileData::writeNext(DataOut& out, DataFields& f, std::string* error) {
    if (pool)
        return pool->writeNext(out, f, error);
    while (file == packages[pack].files.size()) {
        ++pack;
        file = 0;
    }
    if (!bufs)
        bufs.reset(new Buffers());
    const std::size_t i = file++;
    return writeData(packages[pack].files[i], sizes[pack][i], out, *bufs, f, error);
}

unsigned processorCount() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

} // namespace arcbuild
