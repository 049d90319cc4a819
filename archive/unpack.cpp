// Extraction of one package: the callback protocol over the pipeline. unpack walks the
// package's file headers with tsExtractPackage into the disk sink below targetPath, and turns
// the walk's questions and events into the callback's modes and answers. Why an attempt failed
// stays in lastResult while the callback hears of it.
//
// Choices of this reader beyond the protocol:
// - A header with a negative compSize is damaged: unpack returns TSARC_BAD_DATA, as for a
//   wrong magic, since neither the data nor the next header can be found. A negative origSize
//   fails that file before its output file is created; the next header is still found.
// - An answer to TSCB_NEXT_FILE other than cancel, extract or skip counts as skip, so the next
//   header is never read from inside a file's data.
// - A file of an unknown method stops the package with TSARC_UNKNOWN_METHOD and stays on disk,
//   empty; every other failed attempt removes its file (see the disk sink).
#include <cstring>

#include "archive/dircache.h"
#include "archive/disksink.h"
#include "archive/tsarchive.h"
#include "platform/os2path.h"

TSPackHeader* tsFindPackage(TSArchive& archive, std::int16_t index) {
    for (BSRoot* item : archive.packHeaders) {
        TSPackHeader* pack = static_cast<TSPackHeaderLI*>(item)->data;
        if (pack->index == index)
            return pack;
    }
    return nullptr;
}

namespace {

// The callback's reports of one file's decode.
class CallbackEvents : public TSDecodeEvents {
  public:
    CallbackEvents(TSArchive& a, TSFileHeader* h) : archive(a), header(h) {}
    void at(TSFileHeader* h) { header = h; }

    // The share of origSize written so far.
    void progress(std::uint64_t written) override {
        if (!archive.callback || !header)
            return;
        const std::int32_t done =
            written > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(written);
        archive.callback(TSCB_PROGRESS, TSArchive::percentage(done, header->origSize), header,
                         archive.callbackUser);
    }
    void readFailed() override { report(TSCB_ARCHIVE_ERROR, 1); }
    void shortWrite() override { report(TSCB_FILE_ERROR, 1); }

  protected:
    void report(std::int16_t mode, std::int16_t value) {
        if (archive.callback && header)
            archive.callback(mode, value, header, archive.callbackUser);
    }

    TSArchive& archive;
    TSFileHeader* header;
};

// The callback protocol: without a callback every file is extracted and a failed one given up.
class CallbackHandler : public TSExtractHandler {
  public:
    explicit CallbackHandler(TSArchive& a) : events(a, nullptr), archive(a) {}

    std::int32_t nextFile(TSFileHeader& h, std::int64_t) override {
        events.at(&h);
        return archive.callback ? archive.callback(TSCB_NEXT_FILE, 0, &h, archive.callbackUser)
                                : TSACT_EXTRACT;
    }
    bool retry(TSFileHeader& h, const TSDecodeResult& why) override {
        if (!archive.callback)
            return false;
        // The protocol's error code is the method's own (its row says which stands for a
        // failure that the loop found); every other cause stays in lastResult.
        const TSMethod* method = tsFindMethod(h.method);
        const std::int16_t code = method ? tsErrorValue(*method, why) : 0;
        if (code != 0)
            archive.callback(TSCB_ERROR_CODE, code, &h, archive.callbackUser);
        return archive.callback(TSCB_FILE_ERROR, 3, &h, archive.callbackUser) == TSACT_RETRY;
    }
    void badMagic(TSFileHeader& h) override {
        if (archive.callback)
            archive.callback(TSCB_ERROR_CODE, TSERR_BAD_FILE_MAGIC, &h, archive.callbackUser);
    }
    void progress(std::uint64_t written) override { events.progress(written); }
    void readFailed() override { events.readFailed(); }
    void shortWrite() override { events.shortWrite(); }

  private:
    CallbackEvents events;
    TSArchive& archive;
};

// The disk sink below targetPath, with the file being written in outputHandle.
class UnpackSink : public TSDiskSink {
  public:
    explicit UnpackSink(TSArchive& a) : TSDiskSink(a.header.targetPath), archive(a) {}
    TSOutcome open(const TSFileHeader& h, bool again) override {
        const TSOutcome o = TSDiskSink::open(h, again);
        archive.outputHandle = handle();
        return o;
    }
    void close(const TSFileHeader& h, TSOutcome outcome) override {
        TSDiskSink::close(h, outcome);
        archive.outputHandle = 0;
    }

  private:
    TSArchive& archive;
};

} // namespace

std::int32_t TSArchive::unpack(std::int16_t packageIndex) {
    const TSPackHeader* pack = tsFindPackage(*this, packageIndex);
    if (!pack)
        return TSARC_NO_SUCH_PACKAGE;
    UnpackSink sink(*this);
    CallbackHandler handler(*this);
    return tsExtractPackage(archiveHandle, *pack, sink, handler, &lastResult);
}

// The decoders of the callback protocol: the file's data at the archive's position, written to
// outputHandle, whatever the header's method says.
static TSDecodeResult extractWith(TSArchive& a, std::int16_t method, TSFileHeader* h) {
    TSFileHeader header = *h;
    header.method = method;
    TSArchiveSource source(a.archiveHandle, header.compSize < 0 ? 0 : header.compSize.get());
    TSHandleOutput output(a.outputHandle);
    CallbackEvents events(a, h);
    return tsDecodeFile(header, source, output, events);
}

TSDecodeResult TSArchive::extractStored(TSFileHeader* header) {
    return extractWith(*this, TSMETHOD_STORED, header);
}

TSDecodeResult TSArchive::extractBzip2(TSFileHeader* header) {
    return extractWith(*this, TSMETHOD_BZIP2, header);
}

// Creates the directories that path names in front of its last component. The part that is
// targetPath is made as it stands; everything below it through the calls that never follow a
// link. Failures are ignored: they show up as a failed open of the file.
void TSArchive::makeDirectories(const char* path) {
    const char* last = nullptr;
    for (const char* p = path; *p; ++p)
        if (os2path::isSeparator(*p))
            last = p;
    if (!last || static_cast<std::size_t>(last - path) >= TSDirCache::PATH_SIZE)
        return;
    const std::size_t dirLen = static_cast<std::size_t>(last - path);
    const std::size_t targetLen = tsFieldLength(header.targetPath, sizeof(header.targetPath));
    const std::size_t rootLen =
        tsRootLength(header.targetPath, targetLen < TSDirCache::PATH_SIZE ? targetLen : 0);
    // The root may end with the separator in front of the last component (dirLen + 1).
    const bool belowRoot =
        rootLen <= dirLen + 1 && std::memcmp(path, header.targetPath, rootLen) == 0;
    const std::size_t split = belowRoot ? rootLen : 0;
    TSDirCache dirs(path, split);
    const char* name = nullptr;
    dirs.parentOf(path + split, true, name);
}

namespace {

// Visits each header and passes over every file's data.
class Visiting : public TSExtractHandler {
  public:
    Visiting(TSArchive::FileHeaderVisitor visit, void* user) : visit(visit), user(user) {}
    std::int32_t nextFile(TSFileHeader& h, std::int64_t) override {
        if (visit)
            visit(&h, user);
        ++visited;
        return TSACT_SKIP;
    }
    std::int16_t visited = 0;

  private:
    TSArchive::FileHeaderVisitor visit;
    void* user;
};

} // namespace

std::int16_t TSArchive::walkFileHeaders(TSPackHeader* pack, FileHeaderVisitor visit, void* user) {
    if (!pack)
        return 0;
    Visiting visiting(visit, user);
    TSCheckSink nothing;
    return tsExtractPackage(archiveHandle, *pack, nothing, visiting) == 0 ? visiting.visited : -1;
}
