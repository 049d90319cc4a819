// The builder's file data: each file's bytes read in chunks, checksummed and compressed (or
// stored), and handed to an output in the archive's order. With more than one worker, a pool of
// threads compresses the files ahead of the writer; what reaches the output is the same bytes,
// in the same order, whatever the number of workers.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/arcbuild/arcbuild.h"
#include "tools/common/workpool.h"

class TSEncoder;
struct TSEncoding;

namespace arcbuild {

// The size of every read from a source and of the output buffers.
constexpr std::size_t CHUNK = 1u << 20;

// A write to the archive failed: errno says why.
bool writeFailed(std::string* error);

// Where one file's data go: written in order, and dropped again by a restart when the file is
// stored after all.
typedef workpool::Output DataOut;

// What the data decide in the file's header.
struct DataFields {
    std::int16_t method = METHOD_STORED;
    std::uint32_t origSize = 0;
    std::uint32_t compSize = 0;
    std::uint32_t crc = 0;
    bool timesRead = false; // the file's time below was taken from its open source
    std::int32_t fileTime = 0;
};

// The fixed-size buffers one writer of file data uses, allocated once, and its encoders, each
// made on first use and started again for each file.
struct Buffers {
    Bytes in = Bytes(CHUNK);
    Bytes out = Bytes(CHUNK);
    Buffers();
    ~Buffers();
    Buffers(const Buffers&) = delete;
    Buffers& operator=(const Buffers&) = delete;
    std::vector<std::pair<const TSEncoding*, std::unique_ptr<TSEncoder>>> encoders;
    // The encoder of encoding, or null when no memory is left.
    TSEncoder* encoder(const TSEncoding& encoding);
};

// The data written for files of the same bytes, made once: trees often hold copies of a file
// (vendored headers, one set per architecture). A file of up to LARGEST bytes whose size
// another file of the build shares is hashed before it is encoded; when an earlier file had
// the same bytes (the same size, checksum and SHA-256) and was encoded the same way, its data
// are written again instead of being made anew. The encoders give the same bytes for the same
// input, so the archive is the same either way. What is kept goes once every file of its size
// is done, and at most budget bytes are kept at a time. Shared by the workers.
class Repeats {
  public:
    // The largest file whose data are kept.
    static constexpr std::uint64_t LARGEST = 8u << 20;

    Repeats(const std::vector<PackageSpec>& packages,
            const std::vector<std::vector<std::uint64_t>>& sizes,
            std::size_t budget = std::size_t(16) << 20);
    Repeats(const Repeats&) = delete;
    Repeats& operator=(const Repeats&) = delete;

    // What decides a file's data: how it is encoded, and its bytes (size, checksum, SHA-256).
    struct Key {
        std::int16_t method = 0;
        int level = 0;
        bool storeUnlessSmaller = false;
        std::uint64_t size = 0;
        std::uint32_t crc = 0;
        std::uint8_t sha256[32] = {};
        bool operator<(const Key& o) const;
    };
    struct Data {
        Bytes bytes;
        DataFields fields;
    };

    // Files of this size may be copies: more than one file has it, and it is at most LARGEST.
    bool mayRepeat(std::uint64_t size) const;
    // The data kept for key, or null.
    std::shared_ptr<const Data> find(const Key& key);
    // Keeps data for key, when they fit the budget.
    void keep(const Key& key, Data data);
    // A file of the size has been written (or failed): once the last one is, what was kept
    // for the size goes.
    void done(std::uint64_t size);

  private:
    std::mutex m;
    // Files of each shared size not yet done; its keys stay as made, so mayRepeat reads them
    // without the lock.
    std::unordered_map<std::uint64_t, std::uint64_t> left;
    std::map<Key, std::shared_ptr<const Data>> kept;
    std::size_t budget, used = 0;
};

// Writes one file's data into out: one stream of its method's encoder, the bytes as they stand
// for a method without one (a fixture may ask for an unknown method), or the bytes stored when
// the encoder does not shrink them and the file allows that. size is the file's size as planned.
// With repeats, data made for an earlier file of the same bytes are written again.
bool writeData(const FileSpec& file, std::uint64_t size, DataOut& out, Buffers& bufs, DataFields& f,
               std::string* error, Repeats* repeats = nullptr);

// How far the workers may run ahead of the writer: files submitted and not yet written, bytes
// queued for the files behind the one being written, and bytes queued for that one.
typedef workpool::Limits PoolLimits;

// The data of every file of the packages, in archive order. With workers above 1, that many
// threads compress files ahead of the writer within the limits; with 1, each file is
// compressed when the writer asks for it.
class FileData {
  public:
    FileData(const std::vector<PackageSpec>& packages,
             const std::vector<std::vector<std::uint64_t>>& sizes, unsigned workers,
             const PoolLimits& limits = PoolLimits());
    ~FileData();
    FileData(const FileData&) = delete;
    FileData& operator=(const FileData&) = delete;

    // Writes the next file's data into out. false with the reason of the first file in order
    // that failed, or of out's failure; the build is over then.
    bool writeNext(DataOut& out, DataFields& f, std::string* error);

  private:
    struct Result {
        DataFields fields;
        std::string error;
    };

    const std::vector<PackageSpec>& packages;
    const std::vector<std::vector<std::uint64_t>>& sizes;
    std::size_t pack = 0, file = 0;                // the next file to submit
    std::vector<std::unique_ptr<Buffers>> buffers; // one set per worker, made on first use
    std::deque<std::shared_ptr<Result>> results;   // of the files submitted, in order
    Repeats repeats;
    workpool::OrderedPool pool; // last: its workers end before what they use goes
};

} // namespace arcbuild
