// The archive builder: writes an installation archive, plain or appended to an executable,
// laid out as the reader expects it. It is the package author's tool and the source of every
// archive fixture in the tests, faulty ones included (build, then patch bytes at the offsets
// that the layout reports).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/limits.h"
#include "archive/records.h"

namespace arcbuild {

typedef std::vector<std::uint8_t> Bytes;

constexpr std::int16_t METHOD_STORED = TSMETHOD_STORED;
constexpr std::int16_t METHOD_BZIP2 = TSMETHOD_BZIP2;

struct FileSpec {
    std::string name;        // archive name, "\" separated, at most 255 characters
    Bytes data;              // the file's uncompressed bytes, when source is empty
    std::string source = {}; // not empty: the bytes are read from this file as they are written
    std::int16_t method = METHOD_BZIP2;
    // With method bzip2: data that bzip2 does not make smaller are written stored (method 0).
    bool storeUnlessSmaller = false;
    std::int32_t fileTime = 0; // seconds since 1970
    std::int32_t fileTime2 = 0;
    int bzipBlockSize = 9; // 1..9, for method 1
    // The source's size as the walk found it; -1: looked up when the build starts. The opened
    // source must still have it.
    std::int64_t sourceSize = -1;
    // Set: both times are taken from the opened source (fstat) when its data are read, so the
    // header describes the bytes that were read; times later than this are clamped to it
    // (-1: no such bound), and every time to the range the format holds.
    bool timeFromSource = false;
    std::int64_t latestTime = -1;
    std::string shownName = {}; // not empty: the name as messages show it, before a conversion
};

// The range of file times that the format holds: seconds since 1970 as a signed 32-bit field,
// 1970-01-01 00:00:00 to 2038-01-19 03:14:07 UTC.
constexpr std::int64_t EARLIEST_FILE_TIME = 0;
constexpr std::int64_t LATEST_FILE_TIME = 2147483647;
constexpr char FILE_TIME_RANGE_TEXT[] = "1970-01-01 00:00:00 to 2038-01-19 03:14:07 UTC";

// t clamped to latest (when that is not -1), then to the format's range; clamped tells whether
// the range (not latest) changed it.
std::int32_t storedFileTime(std::int64_t t, std::int64_t latest, bool* clamped = nullptr);

struct PackageSpec {
    std::int16_t index = 0;
    std::string name; // at most 31 characters
    std::vector<FileSpec> files;
};

// Called by build after each file it has added, with the uncompressed bytes done so far.
typedef void (*BuildProgress)(const PackageSpec& pack, const FileSpec& file,
                              std::uint64_t bytesDone, void* user);

struct ArchiveSpec {
    std::string targetPath; // empty: names relative to the current directory
    std::string infoText1, infoText2, infoText3;
    std::int16_t infoWord1 = 0, infoWord2 = 0;
    std::string script; // install script; empty: no script
    Bytes extendedData; // empty: none
    std::vector<PackageSpec> packages;
    bool trailingCopy = true; // the zero fill, trailing header copy and its extended header
    bool extHeader = true;    // leading copy version 4 with extended header when no prefix;
                              // an appended archive always has it
    BuildProgress progress = nullptr;
    void* progressUser = nullptr;
    // Threads that compress files ahead of the writer; 1: the writer compresses each file
    // itself. The archive is the same bytes for every value.
    unsigned jobs = 1;
};

// Where each region landed, as file positions in the output (prefix included).
struct FileLayout {
    std::uint32_t header; // the file header
    std::uint32_t data;   // its data
    std::uint32_t compSize;
};
struct PackageLayout {
    std::uint32_t header; // the package header
    std::vector<FileLayout> files;
};
struct Layout {
    std::uint32_t archiveOffset = 0; // leading header
    std::uint32_t extHeader = 0;     // 0 when none
    std::uint32_t script = 0;
    std::uint32_t compScriptSize = 0;
    std::uint32_t extendedData = 0;
    std::vector<PackageLayout> packages;
    std::uint32_t trailingHeader = 0; // 0 when none
    std::uint32_t length = 0;
};

// The largest archive file the format can describe (its positions are signed 32-bit), prefix
// included; also the largest single file.
constexpr std::uint64_t MAX_ARCHIVE_LENGTH = TSARC_MAX_ARCHIVE_LENGTH;

// Builds the archive behind prefix (empty: a plain archive file). Returns false with a reason in
// error when the recipe cannot be written (a name too long, bzip2 failure, ...); out is then
// left as it was. Every limit, the total size included, is checked before anything is
// compressed. File data are read, compressed and written in chunks.
bool build(const ArchiveSpec& recipe, const Bytes& prefix, Bytes& out, Layout* layout,
           std::string* error);

// The same, written to fd (open for writing and seekable; written from position 0 and cut to
// the archive's length) without holding the archive in memory.
bool buildTo(int fd, const ArchiveSpec& recipe, const Bytes& prefix, Layout* layout,
             std::string* error);

// Sets *error, when given, to why and returns false: the one-line return of a failure.
bool fail(std::string* error, const std::string& why);

// The uncompressed size of a file: of its data, or of its source file as the walk found it
// (else as it is now; 0 when that cannot be read).
std::uint64_t dataSize(const FileSpec& file);

// What the directory reader did with an entry that it did not store as a file of its own, or
// stored otherwise than it stands.
struct EntryNote {
    enum Kind {
        LINK_COPIED,       // a symbolic link to a file: its target's content is stored
        LINK_TO_DIRECTORY, // skipped (without -L)
        DANGLING_LINK,     // skipped
        SPECIAL,           // a FIFO, a socket or a device: skipped
        EMPTY_DIRECTORY,   // skipped: the format has no entry for a directory
        EXCLUDED,          // matched an exclude pattern: left out as asked
        OUTPUT,            // the archive being written, or its temporary file: left out
        TIME_CLAMPED,      // a file time outside the format's range, stored as its nearest end
        EXECUTABLE_BITS,   // once per package: files whose executable bits are not kept
    } kind;
    std::string path; // the host path
    std::string what;
};

// How a directory tree is read.
struct WalkRules {
    // Patterns matched as tar matches --exclude: by fnmatch against the path below the
    // directory ("/" separated) and against each of its tails that starts at a component; a
    // directory that matches is not entered.
    std::vector<std::string> excludes;
    bool dereference = false; // follow symbolic links to directories too (a loop refuses)
    std::string output;       // the file being written: it and its temporaries are left out
    unsigned threads = 1;     // the directories are read ahead on up to this many threads
};

// Reads a directory tree into a package: every regular file (a symbolic link to one counts
// as a copy of its target), names relative to dir with "\" separators, in a stable order
// (sorted by name), time stamps from the files (with SOURCE_DATE_EPOCH set, times later than
// it are clamped to it; times outside the format's range to its nearest end). Every other
// entry is named in notes. Each entry is looked at once by path (lstat; stat too for a link);
// the files are named as sources and opened only when their data are written, when their size
// and times are taken from the open file. With method bzip2 each is stored when bzip2 does not
// shrink it. False with the reason in error when dir or anything below it cannot be read,
// when it holds no file, when a followed link leads back into its own path, or when
// SOURCE_DATE_EPOCH is no number.
bool packageFromDirectory(const std::string& dir, std::int16_t index, const std::string& name,
                          std::int16_t method, const WalkRules& rules, PackageSpec& out,
                          std::string* error, std::vector<EntryNote>* notes = nullptr);
bool packageFromDirectory(const std::string& dir, std::int16_t index, const std::string& name,
                          std::int16_t method, PackageSpec& out, std::string* error,
                          std::vector<EntryNote>* notes = nullptr);

// Little-endian patching helpers for faulty fixtures.
void put16(Bytes& b, std::uint32_t at, std::uint16_t v);
void put32(Bytes& b, std::uint32_t at, std::uint32_t v);

// Reads a whole regular file; false with the reason ("no such file", "is a directory", ...)
// in reason when it cannot.
bool readFile(const std::string& path, Bytes& out, std::string* reason = nullptr);
bool writeFile(const std::string& path, const Bytes& data);

} // namespace arcbuild
