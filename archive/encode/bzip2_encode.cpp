// Method 1, the builder's half: one bzip2 stream, with the block size (1..9, in 100 KB) as the
// level and the library's default work factor.
//
// The library allocates its sort arrays (8 bytes per byte of block, 7.2 MB at block size 9)
// when a stream starts and frees them when it ends. An archive holds one stream per file, and
// for small files fetching that memory from the system and faulting it in cost more than the
// compression. So the encoder hands the library its own allocator: what a stream frees stays
// with the encoder and serves the next stream it starts.
#include <bzlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "archive/encode/encoding.h"

namespace {

// Blocks of memory that outlive one stream. Each is handed out whole to one request that fits
// it, smallest block first.
class BlockCache {
  public:
    BlockCache() = default;
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;
    ~BlockCache() {
        for (const Block& b : blocks)
            std::free(b.p);
    }

    void* take(std::size_t n) {
        Block* best = nullptr;
        for (Block& b : blocks)
            if (!b.inUse && b.size >= n && (!best || b.size < best->size))
                best = &b;
        if (!best) {
            void* p = std::malloc(n ? n : 1);
            if (!p)
                return nullptr;
            // The library calls this from C: no exception may leave it.
            try {
                blocks.push_back(Block{p, n, false, false});
            } catch (const std::bad_alloc&) {
                std::free(p);
                return nullptr;
            }
            best = &blocks.back();
        }
        best->inUse = true;
        best->taken = true;
        return best->p;
    }
    void give(void* p) {
        for (Block& b : blocks)
            if (b.p == p)
                b.inUse = false;
    }
    // Frees the blocks that no request took since the last call, so that a change of block
    // size leaves no stale arrays behind.
    void dropUntaken() {
        std::size_t kept = 0;
        for (Block& b : blocks) {
            if (b.taken || b.inUse) {
                b.taken = false;
                blocks[kept++] = b;
            } else {
                std::free(b.p);
            }
        }
        blocks.resize(kept);
    }

  private:
    struct Block {
        void* p;
        std::size_t size;
        bool inUse;
        bool taken;
    };
    std::vector<Block> blocks;
};

void* cacheAlloc(void* opaque, int items, int size) {
    if (items < 0 || size < 0 || (size && std::size_t(items) > SIZE_MAX / std::size_t(size)))
        return nullptr;
    return static_cast<BlockCache*>(opaque)->take(std::size_t(items) * std::size_t(size));
}

void cacheFree(void* opaque, void* p) {
    static_cast<BlockCache*>(opaque)->give(p);
}

class Bzip2Encoder : public TSEncoder {
  public:
    Bzip2Encoder() { std::memset(&stream, 0, sizeof stream); }
    ~Bzip2Encoder() override { end(); }
    Bzip2Encoder(const Bzip2Encoder&) = delete;
    Bzip2Encoder& operator=(const Bzip2Encoder&) = delete;

    int start(int level) override {
        end();
        std::memset(&stream, 0, sizeof stream);
        stream.bzalloc = cacheAlloc;
        stream.bzfree = cacheFree;
        stream.opaque = &cache;
        const int rc = BZ2_bzCompressInit(&stream, level, 0, 0);
        started = rc == BZ_OK;
        cache.dropUntaken();
        return rc;
    }
    int step(const char*& in, std::uint32_t& inLen, char*& out, std::uint32_t& outLen,
             bool finish) override {
        stream.next_in = const_cast<char*>(in);
        stream.avail_in = inLen;
        stream.next_out = out;
        stream.avail_out = outLen;
        const int rc = BZ2_bzCompress(&stream, finish ? BZ_FINISH : BZ_RUN);
        in = stream.next_in;
        inLen = stream.avail_in;
        out = stream.next_out;
        outLen = stream.avail_out;
        if (rc == BZ_STREAM_END)
            return TSENCODE_END;
        return rc == BZ_RUN_OK || rc == BZ_FINISH_OK ? TSENCODE_OK : rc;
    }

  private:
    void end() {
        if (started)
            BZ2_bzCompressEnd(&stream);
        started = false;
    }
    BlockCache cache; // first: the stream's memory comes from it
    bz_stream stream;
    bool started = false;
};

TSEncoder* create() {
    return new (std::nothrow) Bzip2Encoder();
}

// The library's documented worst case for one stream: 1% larger plus 600 bytes.
std::uint64_t bound(std::uint64_t n) {
    return n + n / 100 + 600;
}

// Its 4-byte header and the 10-byte end marker with the checksum.
constexpr std::uint64_t SHORTEST_STREAM = 14;

// A block at size k holds 100000 k - 19 bytes of the run-length stage's output, which is at
// most 5/4 of its input, plus the 5 bytes of a run still open at the end. Input that fits one
// block at the least such k makes the same block as at any larger k; only the size digit of
// the stream's header differs.
int fittingBlockSize(int level, std::uint64_t n) {
    for (int k = 1; k < level; ++k)
        if (n + n / 4 + 24 < std::uint64_t(100000) * std::uint64_t(k))
            return k;
    return level;
}

} // namespace

const TSEncoding TS_BZIP2_ENCODING = {TS_BZIP2_DECODING, create, bound, SHORTEST_STREAM,
                                      "block size",      1,      9,     fittingBlockSize};
