// One file's data, read from its source in chunks, checksummed, and encoded by its method's
// encoder into a DataOut. A stream that would not be smaller than the file is abandoned and the
// file stored instead, when the file allows that. A file that may be a copy of another is
// hashed first, so that the data of the same bytes are made once (Repeats).
#include "tools/arcbuild/filedata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nettle/sha2.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <tuple>

#include "archive/crc.h"
#include "archive/encode/encoding.h"

namespace arcbuild {

bool fail(std::string* error, const std::string& why) {
    if (error)
        *error = why;
    return false;
}

bool writeFailed(std::string* error) {
    return fail(error, "the archive cannot be written: " + std::string(std::strerror(errno)));
}

namespace {

// A file's uncompressed bytes, read from the beginning in pieces: from memory, or from its
// source file, which must keep the size it had when the build was planned.
class Source {
  public:
    ~Source() { close(); }
    bool open(const FileSpec& file, std::uint64_t size, std::string* error) {
        close();
        current = &file;
        expected = size;
        done = 0;
        if (file.source.empty())
            return true;
        // Non-blocking, so that a FIFO put in a file's place is refused instead of waited for.
        fd = ::open(file.source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return fail(error, file.source + ": cannot be read: " + std::strerror(errno));
        // What the header says of the file comes from the file that is read.
        struct stat st;
        if (fstat(fd, &st) != 0)
            return fail(error, file.source + ": cannot be read: " + std::strerror(errno));
        if (!S_ISREG(st.st_mode))
            return fail(error, file.source + ": is no longer a regular file");
        if (std::uint64_t(st.st_size) != size)
            return fail(error, file.source + ": changed size while the archive was built");
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        sourceTime = std::int64_t(st.st_mtime);
        return true;
    }
    // The source's modification time, once open (a file named as a source only).
    std::int64_t time() const { return sourceTime; }
    // Reads up to n bytes into p; got is 0 at the end.
    bool read(std::uint8_t* p, std::size_t n, std::size_t& got, std::string* error) {
        if (held) {
            got = std::size_t(std::min<std::uint64_t>(n, expected - done));
            if (got && p != held + done)
                std::memmove(p, held + done, got);
        } else if (fd < 0) {
            got = std::size_t(std::min<std::uint64_t>(n, expected - done));
            if (got)
                std::memcpy(p, current->data.data() + done, got);
        } else {
            ssize_t r;
            do
                r = ::read(fd, p, n);
            while (r < 0 && errno == EINTR);
            if (r < 0)
                return fail(error, current->source + ": cannot be read: " + std::strerror(errno));
            got = std::size_t(r);
            if (done + got > expected || (got == 0 && done != expected))
                return fail(error, current->source + ": changed size while the archive was built");
        }
        done += got;
        return true;
    }
    // From now on the bytes come from p, which holds all of them as they were read.
    void hold(const std::uint8_t* p) {
        held = p;
        done = 0;
    }
    bool restart(std::string* error) {
        done = 0;
        if (!held && fd >= 0 && lseek(fd, 0, SEEK_SET) != 0)
            return fail(error, current->source + ": cannot be read again: " + std::strerror(errno));
        return true;
    }
    const std::string& what() const {
        return current->source.empty() ? current->name : current->source;
    }

  private:
    void close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    const FileSpec* current = nullptr;
    int fd = -1;
    std::uint64_t expected = 0;
    std::uint64_t done = 0;
    std::int64_t sourceTime = 0;
    const std::uint8_t* held = nullptr;
};

// Copies the source to out as it stands; gives its checksum.
bool copyStored(Source& src, DataOut& out, Buffers& bufs, std::uint32_t& crc,
                std::uint64_t& written, std::string* error) {
    crc = TSCRC_START;
    written = 0;
    for (;;) {
        std::size_t got = 0;
        if (!src.read(bufs.in.data(), bufs.in.size(), got, error))
            return false;
        if (got == 0)
            return true;
        crc = tsCrc(crc, bufs.in.data(), got);
        if (!out.write(bufs.in.data(), got))
            return writeFailed(error);
        written += got;
    }
}

// Encodes the source into out as one stream of encoding at level. With limited set, stops as
// soon as the stream would reach limit bytes and reports that in tooLarge (out then holds a
// part of it).
bool encodeStream(const TSEncoding& encoding, Source& src, DataOut& out, Buffers& bufs, int level,
                  bool limited, std::uint64_t limit, std::uint32_t& crc, std::uint64_t& written,
                  bool& tooLarge, std::string* error) {
    crc = TSCRC_START;
    written = 0;
    tooLarge = false;
    const auto failed = [&](int rc) {
        return fail(error, std::string(encoding.method.name) + " compression failed with code " +
                               std::to_string(rc));
    };
    TSEncoder* const encoder = bufs.encoder(encoding);
    if (!encoder)
        return fail(error, "out of memory");
    const int started = encoder->start(level);
    if (started != 0)
        return failed(started);
    const char* in = nullptr;
    std::uint32_t inLen = 0;
    bool atEnd = false;
    for (;;) {
        if (inLen == 0 && !atEnd) {
            std::size_t got = 0;
            if (!src.read(bufs.in.data(), bufs.in.size(), got, error))
                return false;
            crc = tsCrc(crc, bufs.in.data(), got);
            in = reinterpret_cast<const char*>(bufs.in.data());
            inLen = std::uint32_t(got);
            atEnd = got == 0;
        }
        char* at = reinterpret_cast<char*>(bufs.out.data());
        std::uint32_t room = std::uint32_t(bufs.out.size());
        const int rc = encoder->step(in, inLen, at, room, atEnd);
        if (rc < 0)
            return failed(rc);
        const std::size_t made = bufs.out.size() - room;
        if (limited && written + made >= limit) {
            tooLarge = true;
            return true;
        }
        if (!out.write(bufs.out.data(), made))
            return writeFailed(error);
        written += made;
        if (rc == TSENCODE_END)
            return true;
    }
}

// Reads the whole source from the start for its checksum and SHA-256, then makes it ready to
// be read again: from the input buffer when the source fit it (the encoder then reads the
// very bytes that were hashed), else from the start of the file.
bool hashSource(Source& src, Buffers& bufs, std::uint64_t size, std::uint32_t& crc,
                std::uint8_t* sha256, std::string* error) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    crc = TSCRC_START;
    for (;;) {
        std::size_t got = 0;
        if (!src.read(bufs.in.data(), bufs.in.size(), got, error))
            return false;
        if (got == 0)
            break;
        crc = tsCrc(crc, bufs.in.data(), got);
        sha256_update(&ctx, got, bufs.in.data());
    }
    sha256_digest(&ctx, SHA256_DIGEST_SIZE, sha256);
    if (size > bufs.in.size())
        return src.restart(error);
    src.hold(bufs.in.data());
    return true;
}

// Passes a file's data on to out and keeps a copy of what stands written.
class Copying : public DataOut {
  public:
    Copying(DataOut& out, Bytes& copy) : out(out), copy(copy) {}
    bool write(const std::uint8_t* p, std::size_t n) override {
        copy.insert(copy.end(), p, p + n);
        return out.write(p, n);
    }
    bool restart() override {
        copy.clear();
        return out.restart();
    }

  private:
    DataOut& out;
    Bytes& copy;
};

// The data of the source into out: stored, or encoded at level and stored when that does not
// make them smaller and the file allows it. Sets all of f but the times.
bool encodeData(const FileSpec& file, std::uint64_t size, const TSEncoding* encoding, int level,
                Source& src, DataOut& out, Buffers& bufs, DataFields& f, std::string* error) {
    std::uint32_t crc = 0;
    std::uint64_t written = 0;
    f.method = file.method;
    const bool storeAtOnce = encoding && file.storeUnlessSmaller && size <= encoding->shortest;
    if (storeAtOnce) {
        // Data no longer than the shortest stream cannot shrink: stored without a try.
        if (!copyStored(src, out, bufs, crc, written, error))
            return false;
        f.method = METHOD_STORED;
    } else if (encoding) {
        bool tooLarge = false;
        if (!encodeStream(*encoding, src, out, bufs, level, file.storeUnlessSmaller, size, crc,
                          written, tooLarge, error))
            return false;
        if (tooLarge) {
            // The compressor may give up before it has read the whole file, so its checksum
            // covers only a part: the stored copy's own checksum is the one that counts. A
            // source whose size changes between the passes is still refused by the reader.
            if (!out.restart() || !src.restart(error) ||
                !copyStored(src, out, bufs, crc, written, error))
                return false;
            f.method = METHOD_STORED;
        }
    } else if (!copyStored(src, out, bufs, crc, written, error)) {
        return false;
    }
    f.origSize = std::uint32_t(size);
    f.compSize = std::uint32_t(written);
    f.crc = crc;
    return true;
}

// Tells repeats that a file of the size is done, however its writing ends.
struct DoneWith {
    Repeats* repeats;
    std::uint64_t size;
    ~DoneWith() {
        if (repeats)
            repeats->done(size);
    }
};

} // namespace

bool Repeats::Key::operator<(const Key& o) const {
    const auto fields = [](const Key& k) {
        return std::tie(k.size, k.method, k.level, k.storeUnlessSmaller, k.crc);
    };
    if (fields(*this) != fields(o))
        return fields(*this) < fields(o);
    return std::memcmp(sha256, o.sha256, sizeof sha256) < 0;
}

Repeats::Repeats(const std::vector<PackageSpec>& packages,
                 const std::vector<std::vector<std::uint64_t>>& sizes, std::size_t budget)
    : budget(budget) {
    std::unordered_map<std::uint64_t, std::uint64_t> count;
    for (std::size_t p = 0; p < packages.size(); ++p)
        for (std::size_t i = 0; i < packages[p].files.size() && i < sizes[p].size(); ++i)
            if (sizes[p][i] <= LARGEST)
                ++count[sizes[p][i]];
    for (const auto& c : count)
        if (c.second > 1)
            left.emplace(c.first, c.second);
}

bool Repeats::mayRepeat(std::uint64_t size) const {
    return left.count(size) != 0;
}

std::shared_ptr<const Repeats::Data> Repeats::find(const Key& key) {
    std::lock_guard<std::mutex> lock(m);
    const auto it = kept.find(key);
    return it == kept.end() ? nullptr : it->second;
}

void Repeats::keep(const Key& key, Data data) {
    std::lock_guard<std::mutex> lock(m);
    const std::size_t n = data.bytes.size();
    if (n > budget - used || kept.count(key))
        return;
    kept.emplace(key, std::make_shared<const Data>(std::move(data)));
    used += n;
}

void Repeats::done(std::uint64_t size) {
    std::lock_guard<std::mutex> lock(m);
    const auto it = left.find(size);
    if (it == left.end() || it->second == 0 || --it->second != 0)
        return;
    Key first;
    first.size = size;
    first.method = INT16_MIN;
    first.level = INT_MIN;
    auto at = kept.lower_bound(first);
    while (at != kept.end() && at->first.size == size) {
        used -= at->second->bytes.size();
        at = kept.erase(at);
    }
}

Buffers::Buffers() = default;
Buffers::~Buffers() = default;

TSEncoder* Buffers::encoder(const TSEncoding& encoding) {
    for (const auto& e : encoders)
        if (e.first == &encoding)
            return e.second.get();
    std::unique_ptr<TSEncoder> made(encoding.createEncoder());
    if (!made)
        return nullptr;
    encoders.emplace_back(&encoding, std::move(made));
    return encoders.back().second.get();
}

bool writeData(const FileSpec& file, std::uint64_t size, DataOut& out, Buffers& bufs, DataFields& f,
               std::string* error, Repeats* repeats) {
    const DoneWith done{repeats, size};
    Source src;
    if (!src.open(file, size, error))
        return false;
    const TSEncoding* encoding = tsFindEncoding(file.method);
    const int level = encoding && encoding->levelFor ? encoding->levelFor(file.bzipBlockSize, size)
                                                     : file.bzipBlockSize;
    // Hashing a file costs about what copying it does: only compressed data are made once.
    const bool compressed = encoding && file.method != METHOD_STORED &&
                            !(file.storeUnlessSmaller && size <= encoding->shortest);
    if (repeats && compressed && repeats->mayRepeat(size)) {
        Repeats::Key key;
        key.method = file.method;
        key.level = level;
        key.storeUnlessSmaller = file.storeUnlessSmaller;
        key.size = size;
        if (!hashSource(src, bufs, size, key.crc, key.sha256, error))
            return false;
        if (const std::shared_ptr<const Repeats::Data> same = repeats->find(key)) {
            for (std::size_t at = 0; at < same->bytes.size(); at += CHUNK)
                if (!out.write(same->bytes.data() + at,
                               std::min<std::size_t>(CHUNK, same->bytes.size() - at)))
                    return writeFailed(error);
            f.method = same->fields.method;
            f.origSize = same->fields.origSize;
            f.compSize = same->fields.compSize;
            f.crc = same->fields.crc;
        } else {
            Repeats::Data made;
            Copying copying(out, made.bytes);
            if (!encodeData(file, size, encoding, level, src, copying, bufs, f, error))
                return false;
            // A file read twice that changed in between was hashed for other bytes than
            // those encoded: its data are not kept.
            made.fields = f;
            if (f.crc == key.crc)
                repeats->keep(key, std::move(made));
        }
    } else if (!encodeData(file, size, encoding, level, src, out, bufs, f, error)) {
        return false;
    }
    f.timesRead = file.timeFromSource && !file.source.empty();
    if (f.timesRead)
        f.fileTime = storedFileTime(src.time(), file.latestTime);
    return true;
}

namespace {

// No more workers than files.
unsigned workersFor(const std::vector<PackageSpec>& packages, unsigned workers) {
    std::uint64_t files = 0;
    for (const PackageSpec& p : packages)
        files += p.files.size();
    return unsigned(std::min<std::uint64_t>(workers, files));
}

} // namespace

FileData::FileData(const std::vector<PackageSpec>& packages,
                   const std::vector<std::vector<std::uint64_t>>& sizes, unsigned workers,
                   const PoolLimits& limits)
    : packages(packages), sizes(sizes), repeats(packages, sizes),
      pool(workersFor(packages, workers), limits) {
    buffers.resize(pool.slots());
}

FileData::~FileData() = default;

bool FileData::writeNext(DataOut& out, DataFields& f, std::string* error) {
    // Keeps the workers supplied up to the limit; the jobs follow the archive's order.
    while (!pool.full()) {
        while (pack < packages.size() && file == packages[pack].files.size()) {
            ++pack;
            file = 0;
        }
        if (pack == packages.size())
            break;
        const FileSpec* entry = &packages[pack].files[file];
        const std::uint64_t size = sizes[pack][file];
        ++file;
        auto result = std::make_shared<Result>();
        results.push_back(result);
        pool.submit([this, entry, size, result](DataOut& data, unsigned worker) {
            std::unique_ptr<Buffers>& bufs = buffers[worker];
            if (!bufs)
                bufs.reset(new Buffers());
            return writeData(*entry, size, data, *bufs, result->fields, &result->error, &repeats);
        });
    }
    const std::shared_ptr<Result> result = results.front();
    results.pop_front();
    bool ran = false;
    if (!pool.drain(out, ran))
        return writeFailed(error);
    if (!ran)
        return fail(error, result->error);
    f = result->fields;
    return true;
}

} // namespace arcbuild
