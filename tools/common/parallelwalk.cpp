// The walk itself is tsExtractPackage's, run with a handler that passes over every file's data
// and gathers the files into batches for the pool instead; the caller's thread takes the
// results back in order, between headers (whenever the pool is full) and after the last one.
// A pool without workers decodes each batch as its results are taken, on the caller's thread:
// the same code, with the same reads, one file after another. What the one-threaded walk
// decides from a file's attempt, it decides here when that file's result is taken: the
// handler's answer, the sink's refusal, the verdict, and the stop at a file of an unknown
// method, behind which nothing is reported.
//
// A batch is a run of files that follow each other in the archive: many small ones, whose data
// and the headers between them a worker reads in one piece, or a single large one, read
// LARGE_BLOCK at a time. A wake-up of a worker, and a hand-over to the caller, thus pays for
// many small files instead of one.
#include "tools/common/parallelwalk.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/rtfile.h"

namespace walk {

namespace {

// The most bytes of one batch, from its first file's data to its last file's end; a file whose
// data alone pass it is a batch of its own.
constexpr std::uint32_t BATCH_SPAN = 256u << 10;
// The most files of one batch.
constexpr std::size_t BATCH_FILES = 1024;
// The most files submitted and not yet taken: what a stop drops was decoded in vain, and the
// headers wait in memory.
constexpr std::size_t FILES_AHEAD = 4096;

workpool::Limits decodeLimits() {
    workpool::Limits l;
    l.jobs = 1024;
    return l;
}

// What a worker found out about one file. A file that no worker got to counts as unread.
struct Decoded {
    TSFileHeader header;
    std::int64_t at = 0;   // of its header
    std::int32_t file = 0; // its index in the package
    TSDecodeResult result{TSOutcome::READ_FAILED, 0};
    TSDecodeTotals totals;
    bool readFailed = false;
    int readError = 0;
    bool skipped = false; // passed over unread: the handler cannot take it
};

struct Batch {
    std::vector<Decoded> files;
    std::int64_t start = 0; // the file position of the first file's data
    std::uint64_t span = 0; // bytes from there to the end of the last file's data

    std::int64_t end() const { return start + std::int64_t(span); }
};

// A file's compressed bytes through a worker's own handle, read LARGE_BLOCK at a time.
class BlockSource : public TSSource {
  public:
    BlockSource(int handle, std::uint32_t size, std::vector<char>& buf)
        : handle(handle), remaining(size), buf(buf) {}
    int read(void* buffer, std::uint32_t n) override {
        if (at == filled) {
            if (remaining == 0)
                return 0;
            const std::uint32_t chunk = std::min<std::uint32_t>(remaining, LARGE_BLOCK);
            // The buffer grows to the largest chunk read so far: small files, small buffers.
            if (buf.size() < chunk)
                buf.resize(chunk);
            const int got = rtRead(handle, buf.data(), chunk);
            if (got <= 0)
                return -1;
            remaining -= std::uint32_t(got);
            at = 0;
            filled = std::uint32_t(got);
        }
        const std::uint32_t take = std::min(n, filled - at);
        std::memcpy(buffer, buf.data() + at, take);
        at += take;
        return int(take);
    }
    bool exhausted() const override { return remaining == 0 && at == filled; }

  private:
    int handle;
    std::uint32_t remaining;
    std::vector<char>& buf;
    std::uint32_t at = 0, filled = 0;
};

// A batch's output as its job writes it: frames, each a 32-bit little-endian word (the count
// of bytes that follow, with FRAME_ENDS set on the last frame of a file) and the file's bytes,
// in the files' order. Every file ends with a frame, also one that wrote nothing or whose
// bytes the sink does not take (keep false: the frames carry no bytes). The frames are
// gathered into pieces of about LARGE_BLOCK, each holding whole frames.
constexpr std::uint32_t FRAME_ENDS = 1u << 31;
constexpr std::size_t FRAME_WORD = 4;

class Frames : public TSOutput {
  public:
    Frames(workpool::Output& out, std::vector<std::uint8_t>& buf, bool keep)
        : out(out), buf(buf), keep(keep) {
        buf.clear();
    }
    std::uint32_t write(const void* data, std::uint32_t n) override {
        if (!keep || n == 0)
            return n;
        if (open == NONE)
            begin();
        const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
        buf.insert(buf.end(), p, p + n);
        openBytes += n;
        return buf.size() < LARGE_BLOCK || flush() ? n : 0;
    }
    // The file being written ends here.
    bool endFile() {
        if (open == NONE)
            begin();
        putWord(openBytes | FRAME_ENDS);
        open = NONE;
        return buf.size() < LARGE_BLOCK || flush();
    }
    bool flush() {
        if (open != NONE) {
            putWord(openBytes);
            open = NONE;
        }
        const bool ok = buf.empty() || out.write(buf.data(), buf.size());
        buf.clear();
        return ok;
    }

  private:
    static constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

    void begin() {
        open = buf.size();
        openBytes = 0;
        buf.insert(buf.end(), FRAME_WORD, 0);
    }
    void putWord(std::uint32_t w) {
        for (std::size_t i = 0; i < FRAME_WORD; ++i)
            buf[open + i] = std::uint8_t(w >> (8 * i));
    }

    workpool::Output& out;
    std::vector<std::uint8_t>& buf;
    const bool keep;
    std::size_t open = NONE; // where the word of the frame being filled is
    std::uint32_t openBytes = 0;
};

class WorkerEvents : public TSDecodeEvents {
  public:
    explicit WorkerEvents(Decoded& d) : d(d) {}
    void readFailed() override {
        d.readFailed = true;
        d.readError = errno;
    }

  private:
    Decoded& d;
};

// Takes what a job wrote and drops it.
class Discard : public workpool::Output {
  public:
    bool write(const std::uint8_t*, std::size_t) override { return true; }
    bool restart() override { return true; }
};

// Takes nothing: a sink whose files are never opened, for the walk that only submits.
class NoSink : public TSSink {
  public:
    TSOutcome open(const TSFileHeader&, bool) override { return TSOutcome::OPEN_FAILED; }
    TSOutput& output() override { return none; }
    void close(const TSFileHeader&, TSOutcome) override {}

  private:
    struct None : TSOutput {
        std::uint32_t write(const void*, std::uint32_t) override { return 0; }
    } none;
};

class Walker : public TSExtractHandler {
  public:
    Walker(Decoders& decoders, TSSink& sink, TSExtractHandler& handler, bool keep,
           const MayTake* mayTake)
        : decoders(decoders), sink(sink), handler(handler), pool(decoders.pool), keep(keep),
          mayTake(mayTake) {}

    ~Walker() override {
        // Every job is drained before what the workers use goes.
        while (!pending.empty())
            takeNext(false);
    }

    // The walk over pack at handle: its headers read on a thread of their own while this one
    // takes the results, when there are workers and files enough for that to pay; else on
    // this thread between the takes.
    std::int32_t run(int handle, const TSPackHeader& pack, TSWalkStop* stop) {
        NoSink none;
        TSWalkStop walkStop;
        std::int32_t status = TSARC_OK;
        if (!pool.workers() || std::size_t(std::max<int>(pack.fileCount, 0)) <= BATCH_FILES ||
            !startReading([&] {
                status = tsExtractPackage(handle, pack, none, *this, nullptr, &walkStop);
            })) {
            status = tsExtractPackage(handle, pack, none, *this, nullptr, &walkStop);
            return finish(status, walkStop, stop);
        }
        takeWhileReading();
        return finish(status, walkStop, stop);
    }

    // On the reading thread.
    std::int32_t nextFile(TSFileHeader& header, std::int64_t at) override {
        if (!fits(header, at)) {
            submit();
            waitForRoom();
        }
        if (ended)
            return TSACT_CANCEL;
        if (!open) {
            open.reset(new Batch);
            open->files.reserve(BATCH_FILES);
        }
        Decoded d;
        d.header = header;
        d.at = at;
        d.file = files++;
        d.skipped = mayTake && !(*mayTake)(header);
        if (open->files.empty())
            open->start = at + TSFILE_HEADER_SIZE;
        open->span = std::uint64_t(at + TSFILE_HEADER_SIZE - open->start) +
                     std::uint64_t(header.compSize.get());
        open->files.push_back(d);
        return TSACT_SKIP;
    }

    // On the reading thread.
    void badMagic(TSFileHeader& header) override {
        sawBadMagic = true;
        badHeader = header;
    }

  private:
    // The file of header at may join the open batch: it follows the batch's last file, and
    // the batch stays within its bounds. A file whose data pass BATCH_SPAN alone makes a batch
    // of its own.
    bool fits(const TSFileHeader& header, std::int64_t at) const {
        return !open || open->files.empty() ||
               (at == open->end() && open->files.size() < BATCH_FILES &&
                open->span + TSFILE_HEADER_SIZE + std::uint64_t(header.compSize.get()) <=
                    BATCH_SPAN);
    }

    // After the walk: the rest of the results, then the walk's own end unless a result ended
    // it first.
    std::int32_t finish(std::int32_t status, TSWalkStop& walkStop, TSWalkStop* stop) {
        if (!ended)
            submit();
        while (!pending.empty())
            takeNext(!ended);
        if (ended) {
            if (stop)
                *stop = ownStop;
            return ownStop.status;
        }
        if (sawBadMagic)
            handler.badMagic(badHeader);
        if (stop)
            *stop = walkStop;
        return status;
    }

    // Starts the thread that reads the headers with walk; false when it cannot be started.
    // Like the workers, it takes no signal.
    bool startReading(const std::function<void()>& walk) {
        ownThread = true; // before the thread starts, which reads it
        if (!workpool::startQuietThread(reader, [this, walk] {
                walk();
                if (!ended)
                    submit();
                std::lock_guard<std::mutex> lock(m);
                walked = true;
                takerCv.notify_one();
            }))
            ownThread = false;
        return ownThread;
    }

    // On the caller's thread while the headers are read: takes each batch as it comes, until
    // the reading has ended and every batch is taken or the walk ended.
    void takeWhileReading() {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m);
                takerCv.wait(lock, [this] { return !pending.empty() || walked; });
                if (pending.empty())
                    break;
            }
            takeNext(!ended);
        }
        reader.join();
    }

    // On the reading thread, after a batch was submitted: waits while the pool is full or the
    // files ahead are too many; without a thread of its own, takes results meanwhile (without
    // workers, every batch at once).
    void waitForRoom() {
        if (!ownThread) {
            while (!ended && !pending.empty() &&
                   (!pool.workers() || pool.full() || aheadFiles >= FILES_AHEAD))
                takeNext(true);
            return;
        }
        std::unique_lock<std::mutex> lock(m);
        readerCv.wait(lock, [this] { return ended || (!pool.full() && aheadFiles < FILES_AHEAD); });
    }

    void submit() {
        if (!open || open->files.empty())
            return;
        std::shared_ptr<Batch> b(open.release());
        pool.submit([this, b](workpool::Output& out, unsigned worker) {
            decodeBatch(*b, out, worker);
            return true;
        });
        std::lock_guard<std::mutex> lock(m);
        aheadFiles += b->files.size();
        pending.push_back(b);
        takerCv.notify_one();
    }

    // On worker: the worker's handle of the archive, opened on first use; -1 when it cannot
    // be.
    int handleOf(unsigned worker) {
        int& h = decoders.handles[worker];
        if (h < 0)
            h = rtReopen(decoders.archive);
        return h;
    }

    // On worker: the batch's data, read in one piece into the worker's buffer; the count of
    // its bytes read (fewer when the archive ends first, 0 when it cannot be read).
    std::uint64_t readSpan(const Batch& b, unsigned worker) {
        const int h = handleOf(worker);
        if (h < 0 || rtSeek(h, b.start) < 0)
            return 0;
        std::vector<char>& buf = decoders.inBufs[worker];
        if (buf.size() < b.span)
            buf.resize(std::size_t(b.span));
        const int got = rtRead(h, buf.data(), std::uint32_t(b.span));
        return got > 0 ? std::uint64_t(got) : 0;
    }

    // On worker: one attempt at each file of the batch, in order. A file whose data lie
    // wholly in what was read in one piece is decoded from memory; any other is read as a
    // batch of its own would be, through the worker's handle, so that it fails where and as
    // that would.
    void decodeBatch(Batch& b, workpool::Output& out, unsigned worker) {
        Frames frames(out, decoders.outBufs[worker], keep);
        const bool anyTaken = std::any_of(b.files.begin(), b.files.end(),
                                          [](const Decoded& d) { return !d.skipped; });
        std::uint64_t inMemory = b.files.size() > 1 && anyTaken ? readSpan(b, worker) : 0;
        for (Decoded& d : b.files) {
            // What comes behind a stop is never reported: it need not be decoded either.
            if (ended.load(std::memory_order_relaxed))
                return;
            WorkerEvents events(d);
            const std::uint64_t offset = std::uint64_t(d.at + TSFILE_HEADER_SIZE - b.start);
            const std::uint32_t size = std::uint32_t(d.header.compSize.get());
            if (d.skipped) {
                // Left as unread, should the handler take it after all.
            } else if (d.header.origSize < 0) {
                d.result = {TSOutcome::BAD_SIZE, 0};
            } else if (inMemory > 0 && offset + size <= inMemory) {
                TSMemorySource source(decoders.inBufs[worker].data() + offset, size);
                d.result = tsDecodeFile(d.header, source, frames, events, &d.totals);
            } else {
                // The buffer is the source's from here on; so are the files after this one,
                // which lie further on.
                inMemory = 0;
                const int h = handleOf(worker);
                if (h < 0 || rtSeek(h, d.at + TSFILE_HEADER_SIZE) < 0) {
                    events.readFailed();
                    d.result = {TSOutcome::READ_FAILED, 0};
                } else {
                    BlockSource source(h, size, decoders.inBufs[worker]);
                    d.result = tsDecodeFile(d.header, source, frames, events, &d.totals);
                }
            }
            if (!frames.endFile())
                return;
        }
        frames.flush();
    }

    // On the caller's thread: the files of one batch, taken as their frames come, each given
    // to the sink and the handler as the one-threaded walk gives them.
    class Taker : public workpool::Output {
      public:
        Taker(Walker& w, Batch& b) : w(w), b(b) { begin(); }

        bool write(const std::uint8_t* p, std::size_t n) override {
            while (n >= FRAME_WORD) {
                const std::uint32_t word = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                           std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
                const std::uint32_t bytes = word & ~FRAME_ENDS;
                p += FRAME_WORD;
                n -= FRAME_WORD;
                if (bytes > 0 && state == State::WRITING && !w.ended && next < b.files.size())
                    toSink(p, std::min<std::size_t>(bytes, n));
                p += bytes;
                n -= std::min<std::size_t>(bytes, n);
                if (word & FRAME_ENDS)
                    endFile();
            }
            return true;
        }
        bool restart() override { return true; }

        // After the job: a file whose end never came (its job was given up) counts as one
        // that no worker got to.
        void rest() {
            while (!w.ended && next < b.files.size())
                endFile();
        }

      private:
        enum class State { WRITING, REFUSED, PASSED };

        // The next file: the handler's answer, the sink opened for it.
        void begin() {
            state = State::PASSED;
            if (w.ended || next >= b.files.size())
                return;
            const Decoded& d = b.files[next];
            header = d.header;
            written = 0;
            shortWrite = false;
            const std::int32_t action = tsNormalAction(w.handler.nextFile(header, d.at));
            if (action != TSACT_EXTRACT) {
                state = State::PASSED;
                if (action == TSACT_CANCEL)
                    w.end(TSARC_OK, TSStopReason::NONE, -1, -1);
                return;
            }
            opened = header.origSize < 0 ? TSOutcome::BAD_SIZE : w.sink.open(header, false);
            if (opened != TSOutcome::COMPLETE) {
                state = State::REFUSED;
                return;
            }
            state = State::WRITING;
            // The file that may be waited for shows on the progress line (the first of its
            // batch: the files behind it come with it), and so do the bytes written of it.
            if (next == 0)
                w.handler.progress(0);
        }

        // A write that falls short ends the file's bytes there, as it ends the one-threaded
        // attempt.
        void toSink(const std::uint8_t* p, std::size_t n) {
            TSOutput& out = w.sink.output();
            while (!shortWrite && n > 0) {
                const std::uint32_t piece = std::uint32_t(std::min<std::size_t>(n, LARGE_BLOCK));
                const std::uint32_t taken = out.write(p, piece);
                written += taken;
                shortWrite = taken != piece;
                p += taken;
                n -= taken;
            }
            w.handler.progress(written);
        }

        // The file's frames are all in: its verdict, then the next file.
        void endFile() {
            if (w.ended || next >= b.files.size())
                return;
            const Decoded& d = b.files[next];
            switch (state) {
            case State::PASSED:
                break;
            case State::REFUSED:
                w.handler.fileDone(header, {opened, 0}, TSDecodeTotals());
                break;
            case State::WRITING: {
                TSDecodeResult r = d.result;
                TSDecodeTotals totals = d.totals;
                if (d.readFailed) {
                    errno = d.readError;
                    w.handler.readFailed();
                }
                if (shortWrite && r.outcome != TSOutcome::UNKNOWN_METHOD) {
                    const TSMethod* method = tsFindMethod(header.method);
                    if (method && method->reportsShortWrite)
                        w.handler.shortWrite();
                    r = {TSOutcome::SHORT_WRITE, 0};
                    totals.written = written;
                }
                w.sink.close(header, r.outcome);
                w.handler.fileDone(header, r, totals);
                if (r.outcome == TSOutcome::UNKNOWN_METHOD)
                    w.end(TSARC_UNKNOWN_METHOD, TSStopReason::UNKNOWN_METHOD, d.at, d.file);
                break;
            }
            }
            ++next;
            begin();
        }

        Walker& w;
        Batch& b;
        std::size_t next = 0; // the file whose frames come now
        State state = State::PASSED;
        TSFileHeader header;
        TSOutcome opened = TSOutcome::COMPLETE;
        std::uint64_t written = 0;
        bool shortWrite = false;
    };

    // On the caller's thread: the oldest batch's results, given to the sink and the handler as
    // the one-threaded walk gives them; with report false (behind a stop), dropped.
    void takeNext(bool report) {
        std::shared_ptr<Batch> b;
        {
            std::lock_guard<std::mutex> lock(m);
            b = pending.front();
        }
        bool ran = false;
        if (!report) {
            Discard discard;
            pool.drain(discard, ran);
        } else {
            Taker taker(*this, *b);
            pool.drain(taker, ran);
            taker.rest();
        }
        std::lock_guard<std::mutex> lock(m);
        pending.pop_front();
        aheadFiles -= b->files.size();
        readerCv.notify_one();
    }

    void end(std::int32_t status, TSStopReason reason, std::int64_t offset, std::int32_t file) {
        ended.store(true, std::memory_order_relaxed);
        ownStop.status = status;
        ownStop.reason = reason;
        ownStop.offset = offset;
        ownStop.file = file;
    }

    Decoders& decoders;
    TSSink& sink;
    TSExtractHandler& handler;
    workpool::OrderedPool& pool;
    const bool keep;
    const MayTake* mayTake;
    // The reading side's own.
    std::unique_ptr<Batch> open; // the files gathered and not yet submitted
    std::int32_t files = 0;
    bool sawBadMagic = false;
    TSFileHeader badHeader;
    bool ownThread = false; // the headers are read on reader
    std::thread reader;

    // Between the two sides, with m held.
    std::mutex m;
    std::deque<std::shared_ptr<Batch>> pending; // submitted and not yet taken, in order
    std::size_t aheadFiles = 0;                 // the files of pending
    bool walked = false;                        // the reading thread is done
    std::condition_variable takerCv;            // a batch to take, or the reading's end
    std::condition_variable readerCv;           // room for a batch, or the walk's end

    // A result ended the walk (a cancel or an unknown method); the reader and the workers read
    // it too.
    std::atomic<bool> ended{false};
    TSWalkStop ownStop;
};

} // namespace

Decoders::Decoders(unsigned threads) : pool(threads, decodeLimits()) {
    handles.assign(pool.slots(), -1);
    inBufs.resize(pool.slots());
    outBufs.resize(pool.slots());
}

Decoders::~Decoders() {
    // No job runs between packages: every one was drained.
    for (int h : handles)
        if (h >= 0)
            rtClose(h);
}

std::int32_t extractPackage(int handle, const TSPackHeader& pack, TSSink& sink,
                            TSExtractHandler& handler, Decoders& decoders, bool keep,
                            TSWalkStop* stop, const MayTake* mayTake) {
    // The workers' handles are of one archive; no job runs between packages.
    if (decoders.archive != handle) {
        for (int& h : decoders.handles) {
            if (h >= 0)
                rtClose(h);
            h = -1;
        }
        decoders.archive = handle;
    }
    Walker walker(decoders, sink, handler, keep, mayTake);
    return walker.run(handle, pack, stop);
}

} // namespace walk
