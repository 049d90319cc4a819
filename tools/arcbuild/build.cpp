// Lays an archive out region by region: leading header, extended header, script, extended
// data, package headers, the file runs, then the zero fill and the trailing copy.
//
// Every limit is checked before anything is compressed: each file's data can take at most
// their worst-case size (the method's own, or the data's size when the encoder may fall back
// to storing), so the sum of the worst cases bounds the archive. The file data then come from
// FileData, in archive order, compressed by the writer itself or by a pool of workers ahead of
// it. A file's header is written once its data stand behind it.
#include "tools/arcbuild/encode.h"
#include "tools/arcbuild/filedata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <tuple>

#include "archive/crc.h"
#include "archive/encode/encoding.h"
#include "archive/limits.h"

namespace arcbuild {

namespace {

constexpr int SCRIPT_BLOCK_SIZE = 9;

// One stream of the script's method (bzip2) of a small buffer (the install script), made in
// one call.
bool compressSmall(const Bytes& in, int blockSize, Bytes& out, std::string* error) {
    const TSEncoding& encoding = *tsFindEncoding(TSMETHOD_BZIP2);
    const int rc = tsEncodeAll(encoding, blockSize, in.data(), in.size(), out);
    if (rc == TSENCODE_NO_MEMORY)
        return fail(error, "out of memory");
    if (rc != 0)
        return fail(error, std::string(encoding.method.name) + " compression failed with code " +
                               std::to_string(rc));
    return true;
}

// Where the archive goes: written in order, with records patched in behind the write position
// and a step back to the start of a file's data when it is stored after all.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual bool write(const std::uint8_t* p, std::size_t n) = 0;
    virtual bool writeAt(std::uint64_t at, const std::uint8_t* p, std::size_t n) = 0;
    // Moves the write position back to at (not beyond the end written so far).
    virtual bool rewind(std::uint64_t at) = 0;
    // Cuts the output at the write position.
    virtual bool finish() = 0;
    std::uint64_t position() const { return pos; }
    bool write(const Bytes& b) { return write(b.data(), b.size()); }

  protected:
    std::uint64_t pos = 0;
};

class MemorySink : public Sink {
  public:
    explicit MemorySink(Bytes& out) : out(out) {}
    bool write(const std::uint8_t* p, std::size_t n) override {
        if (out.size() < pos + n)
            out.resize(pos + n);
        if (n)
            std::memcpy(out.data() + pos, p, n);
        pos += n;
        return true;
    }
    bool writeAt(std::uint64_t at, const std::uint8_t* p, std::size_t n) override {
        std::memcpy(out.data() + at, p, n);
        return true;
    }
    bool rewind(std::uint64_t at) override {
        pos = at;
        return true;
    }
    bool finish() override {
        out.resize(pos);
        return true;
    }

  private:
    Bytes& out;
};

// Writes to a descriptor through one buffer, which holds the bytes from bufStart to the write
// position; patches inside the buffer are made there, others go to the file at once. What
// leaves the buffer is handed to the disk at once, so that the archive's final flush to disk
// finds little left to write.
class FileSink : public Sink {
  public:
    explicit FileSink(int fd) : fd(fd) { buf.reserve(CHUNK); }
    bool write(const std::uint8_t* p, std::size_t n) override {
        if (buf.size() + n > CHUNK && !flush())
            return false;
        if (n >= CHUNK)
            return writeOut(bufStart, p, n) && startWriteback(bufStart, n) && advance(n);
        buf.insert(buf.end(), p, p + n);
        pos += n;
        return true;
    }
    bool writeAt(std::uint64_t at, const std::uint8_t* p, std::size_t n) override {
        if (at >= bufStart && at + n <= pos) {
            std::memcpy(buf.data() + (at - bufStart), p, n);
            return true;
        }
        if (at + n > bufStart && !flush())
            return false;
        return writeOut(at, p, n);
    }
    bool rewind(std::uint64_t at) override {
        if (at >= bufStart) {
            buf.resize(at - bufStart);
        } else {
            buf.clear();
            bufStart = at;
        }
        pos = at;
        return true;
    }
    bool finish() override { return flush() && ftruncate(fd, off_t(pos)) == 0; }

  private:
    bool flush() {
        if (!writeOut(bufStart, buf.data(), buf.size()) || !startWriteback(bufStart, buf.size()))
            return false;
        bufStart = pos;
        buf.clear();
        return true;
    }
    bool advance(std::size_t n) {
        pos += n;
        bufStart = pos;
        return true;
    }
    // Starts the writing of the range to disk without waiting for it; only advice, so a file
    // that takes none (a pipe, some file systems) is written as ever.
    bool startWriteback(std::uint64_t at, std::size_t n) {
        if (n)
            sync_file_range(fd, off_t(at), off_t(n), SYNC_FILE_RANGE_WRITE);
        return true;
    }
    bool writeOut(std::uint64_t at, const std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            const ssize_t w = pwrite(fd, p, n, off_t(at));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            p += w;
            n -= std::size_t(w);
            at += std::uint64_t(w);
        }
        return true;
    }

    int fd;
    Bytes buf;
    std::uint64_t bufStart = 0;
};

// A file's data written straight into the sink; a restart steps back to where they began.
class SinkOut : public DataOut {
  public:
    explicit SinkOut(Sink& sink) : sink(sink), start(sink.position()) {}
    bool write(const std::uint8_t* p, std::size_t n) override { return sink.write(p, n); }
    bool restart() override { return sink.rewind(start); }

  private:
    Sink& sink;
    std::uint64_t start;
};

// "" when text fits a zero-terminated field of width bytes, else why not.
std::string fieldProblem(const std::string& what, const std::string& text, std::size_t width) {
    if (text.find('\0') != std::string::npos)
        return what + " holds a zero byte";
    if (text.size() >= width)
        return what + " of " + std::to_string(text.size()) + " characters, over the limit of " +
               std::to_string(width - 1);
    return "";
}

// A count or size over a limit of the reader: what it is, the number met and the limit.
std::string overLimit(const std::string& what, std::uint64_t found, std::uint64_t limit,
                      const std::string& unit) {
    return what + " of " + std::to_string(found) + " " + unit + ", over the reader's limit of " +
           std::to_string(limit) + " " + unit;
}

bool checkTexts(const ArchiveSpec& recipe, std::string* error) {
    for (const auto& [what, text, width] :
         {std::make_tuple("target path", &recipe.targetPath, sizeof(TSArcHeader::targetPath)),
          std::make_tuple("info text 1", &recipe.infoText1, sizeof(TSArcHeader::infoText1)),
          std::make_tuple("info text 2", &recipe.infoText2, sizeof(TSArcHeader::infoText2)),
          std::make_tuple("info text 3", &recipe.infoText3, sizeof(TSArcHeader::infoText3))}) {
        const std::string problem = fieldProblem(what, *text, width);
        if (!problem.empty())
            return fail(error, problem);
    }
    if (recipe.packages.size() > std::size_t(TSARC_MAX_PACKAGES))
        return fail(
            error, overLimit("an archive", recipe.packages.size(), TSARC_MAX_PACKAGES, "packages"));
    if (recipe.script.size() > std::size_t(TSARC_MAX_SCRIPT_SIZE))
        return fail(error, overLimit("an install script", recipe.script.size(),
                                     TSARC_MAX_SCRIPT_SIZE, "bytes"));
    if (recipe.extendedData.size() > std::size_t(TSARC_MAX_EXT_DATA_SIZE))
        return fail(error, overLimit("extended data", recipe.extendedData.size(),
                                     TSARC_MAX_EXT_DATA_SIZE, "bytes"));
    std::uint64_t files = 0;
    for (const PackageSpec& pack : recipe.packages)
        files += pack.files.size();
    if (files > std::uint64_t(TSARC_MAX_CATALOGUE_ENTRIES))
        return fail(error,
                    overLimit("packages", files, TSARC_MAX_CATALOGUE_ENTRIES, "files in all"));
    return true;
}

bool checkPackage(const PackageSpec& pack, std::string* error) {
    const std::string which = "package " + std::to_string(pack.index) + ": ";
    const std::string name = fieldProblem("name", pack.name, sizeof(TSPackHeader::name));
    if (!name.empty())
        return fail(error, which + name);
    if (pack.files.empty())
        return fail(error, which + "no files: the reader refuses a package without files");
    if (pack.files.size() > std::size_t(TSARC_MAX_PACKAGE_FILES))
        return fail(error, which + overLimit("a package", pack.files.size(),
                                             TSARC_MAX_PACKAGE_FILES, "files"));
    for (const FileSpec& file : pack.files) {
        const std::string problem =
            file.name.empty() ? "empty file name"
                              : fieldProblem("file name", file.name, TSARC_MAX_NAME_LENGTH + 1);
        if (!problem.empty())
            return fail(error, which + problem + (file.name.empty() ? "" : ": " + file.name));
        const TSEncoding* encoding = tsFindEncoding(file.method);
        if (encoding && encoding->levelName &&
            (file.bzipBlockSize < encoding->minLevel || file.bzipBlockSize > encoding->maxLevel))
            return fail(error, which + encoding->method.name + " " + encoding->levelName + " not " +
                                   std::to_string(encoding->minLevel) + ".." +
                                   std::to_string(encoding->maxLevel) + " for " + file.name);
    }
    return true;
}

// The size of every file, in recipe order, from memory or from its source file.
bool fileSizes(const ArchiveSpec& recipe, std::vector<std::vector<std::uint64_t>>& sizes,
               std::string* error) {
    sizes.assign(recipe.packages.size(), {});
    for (std::size_t p = 0; p < recipe.packages.size(); ++p) {
        for (const FileSpec& file : recipe.packages[p].files) {
            std::uint64_t n = file.data.size();
            if (file.sourceSize >= 0) {
                n = std::uint64_t(file.sourceSize);
            } else if (!file.source.empty()) {
                struct stat st;
                if (stat(file.source.c_str(), &st) != 0)
                    return fail(error, file.source + ": cannot be read: " + std::strerror(errno));
                if (!S_ISREG(st.st_mode))
                    return fail(error, file.source + ": not a regular file");
                n = std::uint64_t(st.st_size);
            }
            if (n > MAX_ARCHIVE_LENGTH)
                return fail(error, (file.source.empty() ? file.name : file.source) + ": " +
                                       std::to_string(n) + " bytes, over the limit of " +
                                       std::to_string(MAX_ARCHIVE_LENGTH) +
                                       " bytes for one file of an archive");
            sizes[p].push_back(n);
        }
    }
    return true;
}

std::uint64_t worstData(const FileSpec& file, std::uint64_t size) {
    const TSEncoding* encoding = tsFindEncoding(file.method);
    return encoding && !file.storeUnlessSmaller ? encoding->worstCase(size) : size;
}

std::uint64_t trailerFill(std::uint64_t length) {
    return (TSARC_TRAILER_ALIGN - length % TSARC_TRAILER_ALIGN) % TSARC_TRAILER_ALIGN;
}

bool writeRecord(Sink& sink, const Bytes& record, std::string* error) {
    return sink.write(record) || writeFailed(error);
}

template <typename Record>
bool patchRecord(Sink& sink, std::uint64_t at, const Record& record, std::string* error) {
    return sink.writeAt(at, reinterpret_cast<const std::uint8_t*>(&record), sizeof record) ||
           writeFailed(error);
}

bool buildInto(Sink& sink, const ArchiveSpec& recipe, const Bytes& prefix, Layout* layout,
               std::string* error) {
    if (!checkTexts(recipe, error))
        return false;
    for (const PackageSpec& pack : recipe.packages)
        if (!checkPackage(pack, error))
            return false;
    std::vector<std::vector<std::uint64_t>> sizes;
    if (!fileSizes(recipe, sizes, error))
        return false;

    // Appended archives always carry the extended header; their leading copy says 3 so that
    // only the trailing copy (version 4) leads a reader to the script behind the extended
    // header. A plain file starts with version 4 so that a reader taking the leading copy at
    // position 0 finds the script at 572 too.
    const bool appended = !prefix.empty();
    const bool hasExt = appended || recipe.extHeader;
    const bool trailing = recipe.trailingCopy && hasExt;
    const std::int16_t leadingVersion = (appended || !hasExt) ? 3 : 4;

    // The largest the archive can become, from the sizes alone.
    std::uint64_t worst = prefix.size() + TSARC_HEADER_SIZE + (hasExt ? TSARC_EXT_HEADER_SIZE : 0) +
                          (recipe.script.empty() ? 0 : TSARC_MAX_SCRIPT_SIZE) +
                          recipe.extendedData.size() +
                          std::uint64_t(TSPACK_HEADER_SIZE) * recipe.packages.size();
    std::uint64_t total = 0;
    for (std::size_t p = 0; p < recipe.packages.size(); ++p) {
        for (std::size_t i = 0; i < sizes[p].size(); ++i) {
            worst += TSFILE_HEADER_SIZE + worstData(recipe.packages[p].files[i], sizes[p][i]);
            total += sizes[p][i];
        }
    }
    if (trailing)
        worst += TSARC_TRAILER_ALIGN - 1 + TSARC_HEADER_SIZE + TSARC_EXT_HEADER_SIZE;
    if (worst > MAX_ARCHIVE_LENGTH)
        return fail(error, "the files total " + std::to_string(total) +
                               " bytes: the archive could reach " + std::to_string(worst) +
                               " bytes, over the format's limit of " +
                               std::to_string(MAX_ARCHIVE_LENGTH) + " bytes");

    HeaderFields fields;
    fields.packageCount = std::int16_t(recipe.packages.size());
    fields.extDataSize = std::int32_t(recipe.extendedData.size());
    Bytes compScript;
    if (!recipe.script.empty()) {
        if (!compressSmall(Bytes(recipe.script.begin(), recipe.script.end()), SCRIPT_BLOCK_SIZE,
                           compScript, error))
            return false;
        if (compScript.size() > std::size_t(TSARC_MAX_SCRIPT_SIZE))
            return fail(error, overLimit("a compressed install script", compScript.size(),
                                         TSARC_MAX_SCRIPT_SIZE, "bytes"));
        fields.scriptSize = std::int16_t(recipe.script.size());
        fields.compScriptSize = std::int16_t(compScript.size());
    }

    const std::uint32_t archiveOffset = std::uint32_t(prefix.size());
    Layout where;
    where.archiveOffset = archiveOffset;
    Bytes record;
    record.insert(record.end(), prefix.begin(), prefix.end());
    appendArcHeader(record, recipe, fields, leadingVersion);
    if (hasExt) {
        where.extHeader = std::uint32_t(record.size());
        appendExtHeader(record, archiveOffset);
    }
    where.script = std::uint32_t(record.size());
    where.compScriptSize = std::uint32_t(compScript.size());
    record.insert(record.end(), compScript.begin(), compScript.end());
    where.extendedData = std::uint32_t(record.size());
    record.insert(record.end(), recipe.extendedData.begin(), recipe.extendedData.end());
    const std::uint32_t packHeaders = std::uint32_t(record.size());
    for (const PackageSpec& pack : recipe.packages)
        appendRecord(record, packHeader(PackFields(), pack.name));
    if (!writeRecord(sink, record, error))
        return false;

    FileData data(recipe.packages, sizes, recipe.jobs);
    std::uint64_t bytesDone = 0;
    for (std::size_t p = 0; p < recipe.packages.size(); ++p) {
        const PackageSpec& pack = recipe.packages[p];
        PackFields pf;
        pf.index = pack.index;
        pf.fileCount = std::int16_t(pack.files.size());
        pf.firstFileHeader = std::uint32_t(sink.position());
        std::uint64_t origSum = 0, compSum = 0;
        where.packages.emplace_back();
        PackageLayout& pl = where.packages.back();
        pl.header = packHeaders + std::uint32_t(p) * TSPACK_HEADER_SIZE;
        for (std::size_t i = 0; i < pack.files.size(); ++i) {
            const FileSpec& file = pack.files[i];
            FileLayout fl;
            fl.header = std::uint32_t(sink.position());
            record.assign(TSFILE_HEADER_SIZE, 0);
            if (!writeRecord(sink, record, error))
                return false;
            fl.data = std::uint32_t(sink.position());
            FileFields f;
            f.package = pack.index;
            f.fileTime = file.fileTime;
            f.fileTime2 = file.fileTime2;
            SinkOut out(sink);
            DataFields d;
            if (!data.writeNext(out, d, error))
                return false;
            if (d.timesRead) {
                f.fileTime = d.fileTime;
                f.fileTime2 = d.fileTime;
            }
            f.method = d.method;
            f.origSize = d.origSize;
            f.compSize = d.compSize;
            f.crc = d.crc;
            if (!patchRecord(sink, fl.header, fileHeader(f, file.name), error))
                return false;
            fl.compSize = f.compSize;
            pl.files.push_back(fl);
            origSum += f.origSize;
            compSum += f.compSize;
            bytesDone += sizes[p][i];
            if (recipe.progress)
                recipe.progress(pack, file, bytesDone, recipe.progressUser);
        }
        // The sums are informational; the size check above keeps them in range.
        pf.origSize = std::uint32_t(std::min<std::uint64_t>(origSum, MAX_ARCHIVE_LENGTH));
        pf.compSize = std::uint32_t(compSum);
        if (!patchRecord(sink, pl.header, packHeader(pf, pack.name), error))
            return false;
    }

    // A trailing copy needs the extended header to lead a reader to the script.
    if (trailing) {
        record.assign(trailerFill(sink.position()), 0);
        where.trailingHeader = std::uint32_t(sink.position() + record.size());
        appendArcHeader(record, recipe, fields, 4);
        appendExtHeader(record, archiveOffset);
        if (!writeRecord(sink, record, error))
            return false;
    }
    where.length = std::uint32_t(sink.position());
    if (!sink.finish())
        return writeFailed(error);
    if (layout)
        *layout = where;
    return true;
}

} // namespace

std::uint64_t dataSize(const FileSpec& file) {
    if (file.source.empty())
        return file.data.size();
    if (file.sourceSize >= 0)
        return std::uint64_t(file.sourceSize);
    struct stat st;
    return stat(file.source.c_str(), &st) == 0 ? std::uint64_t(st.st_size) : 0;
}

bool build(const ArchiveSpec& recipe, const Bytes& prefix, Bytes& out, Layout* layout,
           std::string* error) {
    Bytes b;
    MemorySink sink(b);
    if (!buildInto(sink, recipe, prefix, layout, error))
        return false;
    out.swap(b);
    return true;
}

bool buildTo(int fd, const ArchiveSpec& recipe, const Bytes& prefix, Layout* layout,
             std::string* error) {
    FileSink sink(fd);
    return buildInto(sink, recipe, prefix, layout, error);
}

} // namespace arcbuild
