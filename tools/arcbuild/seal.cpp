/*
 * Computes an archive's digest and writes it into both reserved areas, for an archive in a file or
 * in memory. Two small sources give the digest code one way to read either kind, and compute does
 * the shared work of locating the areas and hashing. Sealing changes the file's bytes, so
 * fileSha256 gives the published value only when it runs after sealDigest.
 */
#include "tools/arcbuild/seal.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace arcbuild {

namespace {

// Reads through a descriptor that it neither owns nor closes. pread takes an explicit position, so
// the file offset is left alone.
class FdSource : public TSDigestSource {
  public:
    explicit FdSource(int fd) : fd(fd) {}
    int readAt(std::int64_t at, void* buffer, std::uint32_t n) override {
        std::uint32_t done = 0;
        // Gathers short reads until n bytes are in or the file ends. If 100 bytes are wanted at
        // 1000 and the first call gives 60, the next asks for 40 at 1060. The end of the file
        // yields a short count, not an error.
        while (done < n) {
            const ssize_t got =
                pread(fd, static_cast<char*>(buffer) + done, n - done, off_t(at + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return -1;
            if (got == 0)
                break;
            done += std::uint32_t(got);
        }
        return int(done);
    }

  private:
    int fd;
};

// Keeps a reference, so the archive must outlive this object.
class MemorySource : public TSDigestSource {
  public:
    explicit MemorySource(const Bytes& b) : b(b) {}
    int readAt(std::int64_t at, void* buffer, std::uint32_t n) override {
        if (at < 0 || std::uint64_t(at) >= b.size())
            return 0;
        // Clips the read at the end: with 10 bytes held, a request for 4 at position 8 copies 2.
        const std::size_t got = std::min<std::size_t>(n, b.size() - std::size_t(at));
        std::memcpy(buffer, b.data() + at, got);
        return int(got);
    }

  private:
    const Bytes& b;
};

// The place of the digest and the digest itself, for the archive as it stands.
bool compute(TSDigestSource& file, std::int64_t length, TSDigestPlace& place,
             std::uint8_t digest[TSDIGEST_SIZE], std::string* error) {
    TSArcHeader header;
    TSArcExtHeader ext;
    if (!tsDigestLocate(file, length, place, header, ext))
        return fail(error, "no trailing archive header to carry the digest");
    if (tsDigestCompute(file, place, digest) != TSDigestResult::DONE)
        return fail(error, "the archive cannot be read back: " + std::string(std::strerror(errno)));
    return true;
}

} // namespace

bool sealDigest(int fd, std::uint8_t digest[TSDIGEST_SIZE], std::string* error) {
    const off_t length = lseek(fd, 0, SEEK_END);
    if (length < 0)
        return fail(error, "the archive cannot be read back: " + std::string(std::strerror(errno)));
    FdSource file(fd);
    TSDigestPlace place;
    if (!compute(file, length, place, digest, error))
        return false;
    std::uint8_t reserved[TSDIGEST_RESERVED_SIZE];
    tsDigestStore(reserved, digest);
    // Both copies get the same bytes. A short write counts as failure too.
    for (const std::int64_t at : {place.leadingReserved, place.trailingReserved})
        if (pwrite(fd, reserved, sizeof reserved, off_t(at)) != ssize_t(sizeof reserved))
            return fail(error,
                        "the archive cannot be written: " + std::string(std::strerror(errno)));
    return true;
}

bool fileSha256(int fd, std::string& hex, std::string* error) {
    FdSource file(fd);
    char text[TSSHA256_HEX_SIZE];
    const TSDigestResult r = tsFileSha256(file, text);
    // Kept apart from the failures below, whose message takes its reason from errno.
    if (r == TSDigestResult::NO_MEMORY)
        return fail(error, "there is not enough memory to read the archive back");
    if (r != TSDigestResult::DONE)
        return fail(error, "the archive cannot be read back: " + std::string(std::strerror(errno)));
    hex = text;
    return true;
}

bool sealDigest(Bytes& archive, std::uint8_t* digest, std::string* error) {
    MemorySource file(archive);
    TSDigestPlace place;
    // A local buffer, because the caller may pass a null digest. A failed compute returns before
    // the archive or the caller's digest is changed.
    std::uint8_t computed[TSDIGEST_SIZE];
    if (!compute(file, std::int64_t(archive.size()), place, computed, error))
        return false;
    for (const std::int64_t at : {place.leadingReserved, place.trailingReserved})
        tsDigestStore(archive.data() + at, computed);
    if (digest)
        std::memcpy(digest, computed, TSDIGEST_SIZE);
    return true;
}

} // namespace arcbuild
