/*
 * Words the reader's findings about an opened archive file, and runs the check behind them beside
 * the caller's other work. checkWholeFile takes the combined result of tsWholeCheck and adds the
 * stored digest and any length fault as text, which WholeFile::fault shortens for a closing line.
 * WholeFileCheck starts that check on a second handle at construction and hands it over in result,
 * or checks on the calling thread when none could be started. fileSha256 stands apart and hashes
 * the bytes behind a handle.
 */
#include "tools/arcinspect/whole.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "platform/rtfile.h"
#include "tools/arcinspect/catalogue.h"
#include "tools/common/cli.h"
#include "tools/common/workpool.h"

namespace inspect {

namespace {

std::string bytesText(std::int64_t n) {
    return counted(n, "byte");
}

} // namespace

std::string extentText(const TSArchiveEnd& e, std::int64_t length) {
    const TSExtent extent = tsExtentOf(e, length);
    if (extent == TSExtent::AS_BUILT)
        return "";
    // With no known end only the missing file header can be named. For missing 900, a length of
    // 940 reads "inside" it, while 900 reads "before", since no byte of the header is there.
    if (e.end < 0)
        return "truncated: the file ends at offset " + std::to_string(length) +
               (length > e.missing ? ", inside" : ", before") + " the file header at offset " +
               std::to_string(e.missing);
    const std::string at = " at offset " + std::to_string(e.trailer);
    if (extent == TSExtent::GROWN)
        return "grown: the archive ends at offset " + std::to_string(e.end) +
               ", but the file goes on for " + bytesText(length - e.end) +
               " more, added after it was built";
    // Tested from the archive's end backwards, so the first match names the part where the cut
    // falls. With dataEnd 4800, trailer 4900 and end 5000, a length of 4950 is inside the trailing
    // copy, 50 bytes short.
    std::string where;
    if (length > e.trailer)
        where = "inside the trailing copy of the archive header" + at;
    else if (length > e.dataEnd)
        where = "before the trailing copy of the archive header" + at;
    else
        where = "inside the data of its files";
    return "truncated: the file ends at offset " + std::to_string(length) + ", " + where + ": " +
           bytesText(e.end - length) + " short of the archive's end at offset " +
           std::to_string(e.end);
}

std::string digestVerdict(const TSDigestCheck& check) {
    switch (check.state) {
    case TSDigestState::OK:
        return "digest OK";
    case TSDigestState::NONE:
        return "no digest (built without one)";
    case TSDigestState::MISMATCH:
        return "digest does not match: the file was changed or damaged after it was built";
    case TSDigestState::UNREADABLE:
        return check.noMemory ? "digest cannot be checked: there is not enough memory"
                              : "digest cannot be checked: the file cannot be read";
    }
    return "";
}

std::string WholeFile::fault() const {
    // A length fault goes before the digest's, as it says more than a mismatch. The cut at the
    // first colon leaves "truncated" or "grown".
    if (!cause.empty())
        return cause.substr(0, cause.find(':'));
    switch (check.digest.state) {
    case TSDigestState::MISMATCH:
        return "digest does not match";
    case TSDigestState::UNREADABLE:
        return "digest cannot be checked";
    default:
        return "";
    }
}

WholeFile checkWholeFile(TSArchive& archive) {
    return checkWholeFile(archive, archive.archiveHandle);
}

WholeFile checkWholeFile(TSArchive& archive, int handle) {
    WholeFile w;
    std::uint8_t digest[TSDIGEST_SIZE];
    if (tsDigestStored(archive.extHeader, digest)) {
        char hex[TSDIGEST_HEX_SIZE];
        tsDigestHex(digest, hex);
        w.stored = hex;
    }
    w.check = tsWholeCheck(archive, handle);
    if (w.check.extent != TSExtent::AS_BUILT)
        w.cause = extentText(w.check.end, w.check.length);
    return w;
}

namespace {

constexpr std::chrono::milliseconds QUIET_WAIT{500};

// Whether a wait that began at started has lasted long enough to be shown.
bool showsNow(std::chrono::steady_clock::time_point started) {
    return std::chrono::steady_clock::now() - started >= QUIET_WAIT;
}

// The file behind a handle, read for its SHA-256, with the progress line drawn between reads.
class ShownFile : public TSDigestSource {
  public:
    ShownFile(int handle, cli::ProgressLine& line, const std::string& name)
        : handle(handle), line(line), name(name), started(std::chrono::steady_clock::now()) {}
    int readAt(std::int64_t at, void* buffer, std::uint32_t n) override {
        // due is true while no line stands, so showsNow must hold back the first one; a file read
        // within half a second shows nothing.
        if (line.due() && showsNow(started))
            line.show("reading " + name +
                      " for its SHA-256: " + cli::byteCount(static_cast<std::uint64_t>(at)));
        // A seek that lands elsewhere counts as a failed read, or bytes from the wrong offset
        // would go into the hash.
        return rtSeek(handle, at) != at ? -1 : rtRead(handle, buffer, n);
    }

  private:
    int handle;
    cli::ProgressLine& line;
    const std::string& name;
    std::chrono::steady_clock::time_point started;
};

} // namespace

WholeFileCheck::WholeFileCheck(TSArchive& archive)
    : archive(archive), started(std::chrono::steady_clock::now()) {
    // When the reopen fails, thread stays unstarted, which result takes as the sign to check by
    // itself.
    handle = rtReopen(archive.archiveHandle);
    if (handle < 0)
        return;
    auto promise = std::make_shared<std::promise<WholeFile>>();
    pending = promise->get_future();
    // The closure uses this object, so the destructor has to wait for it; the shared pointer keeps
    // the promise alive after the constructor returns.
    if (!workpool::startQuietThread(thread, [this, promise] {
            // What the check throws (out of memory) is thrown again on the caller's thread.
            try {
                promise->set_value(checkWholeFile(this->archive, handle));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        })) {
        rtClose(handle);
        handle = -1;
    }
}

WholeFileCheck::~WholeFileCheck() {
    // Join before the close, as the thread reads through handle. A check still under way is waited
    // for, not cancelled.
    if (thread.joinable())
        thread.join();
    if (handle >= 0)
        rtClose(handle);
}

const WholeFile& WholeFileCheck::result(cli::ProgressLine& line, const std::string& name) {
    if (done)
        return whole;
    // A future gives its value once, so later calls must return the copy kept in whole.
    done = true;
    // Without a thread of its own the check runs here.
    if (!thread.joinable()) {
        whole = checkWholeFile(archive);
        return whole;
    }
    // The half second counts from construction: a caller that comes two seconds later to an
    // unfinished check sees the line at once.
    if (pending.wait_until(started + QUIET_WAIT) != std::future_status::ready) {
        line.show("checking " + name + " as a whole: its digest and its length");
        pending.wait();
        line.clear();
    }
    // An exception caught on the thread is thrown again here.
    whole = pending.get();
    return whole;
}

bool fileSha256(int handle, std::string& hex, std::string& why, cli::ProgressLine& line,
                const std::string& name) {
    char text[TSSHA256_HEX_SIZE];
    ShownFile file(handle, line, name);
    const TSDigestResult got = tsFileSha256(file, text);
    line.clear();
    switch (got) {
    case TSDigestResult::DONE:
        hex = text;
        return true;
    case TSDigestResult::NO_MEMORY:
        why = "there is not enough memory";
        return false;
    default:
        why = "the file " + cli::withHostError("cannot be read", errno);
        return false;
    }
}

} // namespace inspect
