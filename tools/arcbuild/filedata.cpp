// One file's data, read from its source in chunks, checksummed, and encoded by its method's
// encoder into a DataOut. A stream that would not be smaller than the file is abandoned and the
// file stored instead, when the file allows that.
#include "tools/arcbuild/filedata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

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
        if (fd < 0) {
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
    bool restart(std::string* error) {
        done = 0;
        if (fd >= 0 && lseek(fd, 0, SEEK_SET) != 0)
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

} // namespace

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
               std::string* error) {
    Source src;
    if (!src.open(file, size, error))
        return false;
    std::uint32_t crc = 0;
    std::uint64_t written = 0;
    f.method = file.method;
    const TSEncoding* encoding = tsFindEncoding(file.method);
    const bool storeAtOnce = encoding && file.storeUnlessSmaller && size <= encoding->shortest;
    if (storeAtOnce) {
        // Data no longer than the shortest stream cannot shrink: stored without a try.
        if (!copyStored(src, out, bufs, crc, written, error))
            return false;
        f.method = METHOD_STORED;
    } else if (encoding) {
        bool tooLarge = false;
        const int level =
            encoding->levelFor ? encoding->levelFor(file.bzipBlockSize, size) : file.bzipBlockSize;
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
    : packages(packages), sizes(sizes), pool(workersFor(packages, workers), limits) {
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
            return writeData(*entry, size, data, *bufs, result->fields, &result->error);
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
