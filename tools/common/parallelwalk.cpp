// The walk itself is tsExtractPackage's, run with a handler that passes over every file's data
// and submits the file to the pool instead; the caller's thread takes the results back in
// order, between headers (whenever the pool is full) and after the last one. A pool without
// workers decodes each file as its result is taken, on the caller's thread: the same code,
// with the same large reads, one file after another. What the
// one-threaded walk decides from a file's attempt, it decides here when that file's result is
// taken: the handler's answer, the sink's refusal, the verdict, and the stop at a file of an
// unknown method, behind which nothing is reported.
#include "tools/common/parallelwalk.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "platform/rtfile.h"

namespace walk {

namespace {

workpool::Limits decodeLimits() {
    workpool::Limits l;
    l.jobs = 1024;
    return l;
}

// What a worker found out about one file.
struct Decoded {
    TSFileHeader header;
    std::int64_t at = 0;   // of its header
    std::int32_t file = 0; // its index in the package
    TSDecodeResult result{TSOutcome::COMPLETE, 0};
    TSDecodeTotals totals;
    bool readFailed = false;
    int readError = 0;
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

// The decoded bytes, gathered into pieces of LARGE_BLOCK for the caller's thread; or counted
// only, when the sink keeps nothing.
class PieceOutput : public TSOutput {
  public:
    PieceOutput(workpool::Output& out, std::vector<std::uint8_t>& buf, bool keep)
        : out(out), buf(buf), keep(keep) {
        buf.clear();
    }
    std::uint32_t write(const void* data, std::uint32_t n) override {
        if (!keep)
            return n;
        const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
        buf.insert(buf.end(), p, p + n);
        return buf.size() < LARGE_BLOCK || flush() ? n : 0;
    }
    bool flush() {
        const bool ok = buf.empty() || out.write(buf.data(), buf.size());
        buf.clear();
        return ok;
    }

  private:
    workpool::Output& out;
    std::vector<std::uint8_t>& buf;
    bool keep;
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

// Hands the pieces of a file to the sink's output; a write that falls short ends the file's
// bytes there, as it ends the one-threaded attempt.
class ToSink : public workpool::Output {
  public:
    ToSink(TSOutput& out, TSDecodeEvents& events) : out(out), events(events) {}
    bool write(const std::uint8_t* p, std::size_t n) override {
        while (!shortWrite && n > 0) {
            const std::uint32_t piece = std::uint32_t(std::min<std::size_t>(n, LARGE_BLOCK));
            const std::uint32_t taken = out.write(p, piece);
            written += taken;
            shortWrite = taken != piece;
            p += taken;
            n -= taken;
        }
        events.progress(written);
        return true;
    }
    bool restart() override { return true; }
    bool shortWrite = false;
    std::uint64_t written = 0;

  private:
    TSOutput& out;
    TSDecodeEvents& events;
};

class Walker : public TSExtractHandler {
  public:
    Walker(Decoders& decoders, TSSink& sink, TSExtractHandler& handler, bool keep)
        : decoders(decoders), sink(sink), handler(handler), pool(decoders.pool), keep(keep) {}

    ~Walker() override {
        // Every job is drained before what the workers use goes.
        while (!pending.empty())
            takeNext(false);
    }

    std::int32_t nextFile(TSFileHeader& header, std::int64_t at) override {
        while (!ended && pool.full())
            takeNext(true);
        if (ended)
            return TSACT_CANCEL;
        auto d = std::make_shared<Decoded>();
        d->header = header;
        d->at = at;
        d->file = files++;
        pending.push_back(d);
        pool.submit([this, d](workpool::Output& out, unsigned worker) {
            // What comes behind a stop is never reported: it need not be decoded either.
            if (!ended.load(std::memory_order_relaxed))
                decode(*d, out, worker);
            return true;
        });
        return TSACT_SKIP;
    }

    void badMagic(TSFileHeader& header) override {
        sawBadMagic = true;
        badHeader = header;
    }

    // After the walk: the rest of the results, then the walk's own end unless a result ended
    // it first.
    std::int32_t finish(std::int32_t status, TSWalkStop& walkStop, TSWalkStop* stop) {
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

  private:
    // On worker: one attempt at the file, read through the worker's own handle.
    void decode(Decoded& d, workpool::Output& out, unsigned worker) {
        if (d.header.origSize < 0) {
            d.result = {TSOutcome::BAD_SIZE, 0};
            return;
        }
        int& h = decoders.handles[worker];
        if (h < 0)
            h = rtOpen(decoders.path.c_str(), RT_O_RDONLY | RT_O_BINARY, RT_SH_DENYWR, 0);
        WorkerEvents events(d);
        if (h < 0 || rtSeek(h, d.at + TSFILE_HEADER_SIZE) < 0) {
            events.readFailed();
            d.result = {TSOutcome::READ_FAILED, 0};
            return;
        }
        BlockSource source(h, std::uint32_t(d.header.compSize.get()), decoders.inBufs[worker]);
        PieceOutput output(out, decoders.outBufs[worker], keep);
        d.result = tsDecodeFile(d.header, source, output, events, &d.totals);
        output.flush();
    }

    // On the caller's thread: the oldest file's result, given to the sink and the handler as
    // the one-threaded walk gives them; with report false (behind a stop), dropped.
    void takeNext(bool report) {
        const std::shared_ptr<Decoded> d = pending.front();
        pending.pop_front();
        bool ran = false;
        Discard discard;
        if (!report) {
            pool.drain(discard, ran);
            return;
        }
        TSFileHeader header = d->header;
        const std::int32_t action = tsNormalAction(handler.nextFile(header, d->at));
        if (action != TSACT_EXTRACT) {
            pool.drain(discard, ran);
            if (action == TSACT_CANCEL)
                end(TSARC_OK, TSStopReason::NONE, -1, -1);
            return;
        }
        TSDecodeResult r{TSOutcome::BAD_SIZE, 0};
        TSDecodeTotals totals;
        const TSOutcome opened =
            header.origSize < 0 ? TSOutcome::BAD_SIZE : sink.open(header, false);
        if (opened != TSOutcome::COMPLETE) {
            pool.drain(discard, ran);
            r = {opened, 0};
        } else {
            // The file being waited for shows on the progress line, and so do the bytes
            // written of it.
            handler.progress(0);
            ToSink out(sink.output(), handler);
            pool.drain(out, ran);
            r = d->result;
            totals = d->totals;
            if (d->readFailed) {
                errno = d->readError;
                handler.readFailed();
            }
            if (out.shortWrite && r.outcome != TSOutcome::UNKNOWN_METHOD) {
                const TSMethod* method = tsFindMethod(header.method);
                if (method && method->reportsShortWrite)
                    handler.shortWrite();
                r = {TSOutcome::SHORT_WRITE, 0};
                totals.written = out.written;
            }
            sink.close(header, r.outcome);
        }
        handler.fileDone(header, r, totals);
        if (r.outcome == TSOutcome::UNKNOWN_METHOD)
            end(TSARC_UNKNOWN_METHOD, TSStopReason::UNKNOWN_METHOD, d->at, d->file);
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
    std::deque<std::shared_ptr<Decoded>> pending; // submitted, in order
    std::int32_t files = 0;
    // A result ended the walk (a cancel or an unknown method); the workers read it too.
    std::atomic<bool> ended{false};
    TSWalkStop ownStop;
    bool sawBadMagic = false;
    TSFileHeader badHeader;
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

} // namespace

Decoders::Decoders(const std::string& path, unsigned threads)
    : path(path), pool(threads, decodeLimits()) {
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
                            TSWalkStop* stop) {
    Walker walker(decoders, sink, handler, keep);
    NoSink none;
    TSWalkStop walkStop;
    const std::int32_t status = tsExtractPackage(handle, pack, none, walker, nullptr, &walkStop);
    return walker.finish(status, walkStop, stop);
}

} // namespace walk
