/*
 * Supports the extraction tests by making input bytes, recording what an unpack run tells its
 * callback, and inspecting the files it leaves. A test writes an archive into the sandbox and
 * unpacks it with out/ as the current directory. It then compares the recorder's events and
 * causes, and the listings, with what it expects. The recorder also supplies the answers that
 * steer the run. Runs that need a full medium go through a forked child with a file size limit,
 * which hands its result back as a string.
 */
#include "tests/extract/fixture.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ostream>

#include "tests/support/bytes.h"

namespace fs = std::filesystem;

std::ostream& operator<<(std::ostream& os, const TSDecodeResult& r) {
    // The decode tests compare this wording literally in a child's log, so a change here must be
    // made there too.
    os << tsOutcomeName(r.outcome);
    if (r.outcome == TSOutcome::DECODER_ERROR)
        os << " " << r.code;
    return os;
}

namespace extract {

std::string str(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// The same n gives the same bytes on each call, so a test can build a file from text(n) and
// compare it with a second call. The last word is cut to fit: text(10) is "archive fi".
Bytes text(std::size_t n) {
    static const char* const words[] = {"archive ",   "stub ",    "package ", "file ",
                                        "installer ", "data\r\n", "OS/2 ",    "header "};
    Bytes b;
    b.reserve(n);
    for (std::uint32_t i = 0; b.size() < n; i = i * 7 + 3) {
        for (const char* p = words[i % 8]; *p && b.size() < n; ++p)
            b.push_back(static_cast<std::uint8_t>(*p));
    }
    return b;
}

void setName(Bytes& b, std::uint32_t headerAt, const std::string& name) {
    const std::uint32_t at = headerAt + offsetof(TSFileHeader, name);
    // Clearing the whole field first leaves no tail of a longer old name. A name that fills the
    // field gets no terminating zero.
    std::memset(&b[at], 0, sizeof(TSFileHeader::name));
    std::memcpy(&b[at], name.data(), std::min(name.size(), sizeof(TSFileHeader::name)));
}

std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << "{" << e.mode << ", " << e.value << ", \"" << e.name << "\"}";
}

std::vector<int> Recorder::progress(const std::string& name) const {
    std::vector<int> out;
    for (const Event& e : events)
        if (e.mode == TSCB_PROGRESS && e.name == name)
            out.push_back(e.value);
    return out;
}

std::vector<Event> Recorder::reports() const {
    std::vector<Event> out;
    for (const Event& e : events)
        if (e.mode != TSCB_PROGRESS)
            out.push_back(e);
    return out;
}

std::int32_t Recorder::callback(std::int16_t mode, std::int16_t value, TSFileHeader* h,
                                void* user) {
    Recorder& r = *static_cast<Recorder*>(user);
    r.events.push_back({mode, value, std::string(h->name, tsFieldLength(h->name, 256))});
    if (mode == TSCB_NEXT_FILE) {
        r.retries = 0;
        return r.next ? r.next(*h) : TSACT_EXTRACT;
    }
    if (mode == TSCB_FILE_ERROR && value == 3) {
        // Taken once per failed attempt, retries included, so causes run parallel to the events of
        // value 3.
        r.causes.push_back(r.archive->lastResult);
        const std::int32_t answer = r.failed ? r.failed(*h) : TSACT_SKIP;
        // A reader that fails the same file again and again must not keep the test going.
        if (answer == TSACT_RETRY && ++r.retries > Recorder::MAX_RETRIES) {
            // MAX_RETRIES retries of one file are granted; the next request becomes a cancel.
            ADD_FAILURE() << "still failing after " << Recorder::MAX_RETRIES
                          << " retries: " << r.events.back().name;
            return TSACT_CANCEL;
        }
        return answer;
    }
    return 0;
}

void ExtractTest::SetUp() {
    fs::create_directories(out());
    savedCwd = fs::current_path();
    fs::current_path(out());
}

void ExtractTest::TearDown() {
    fs::current_path(savedCwd);
}

void ExtractTest::writeArchive(const Bytes& bytes) {
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(arcbuild::writeFile(archivePath(), bytes));
}

std::string ExtractTest::readOut(const std::string& rel) const {
    return sandbox.read("out/" + rel);
}

bool ExtractTest::existsOut(const std::string& rel) const {
    std::error_code ec;
    // The link itself is examined, so a dangling link counts as existing.
    return fs::exists(fs::symlink_status(out() / rel, ec));
}

std::vector<std::string> ExtractTest::outListing() const {
    std::vector<std::string> below;
    for (const std::string& p : sandbox.listing())
        if (p.rfind("out/", 0) == 0 && p != "out/")
            below.push_back(p.substr(4));
    return below;
}

std::vector<std::string> ExtractTest::outsideListing() const {
    std::vector<std::string> outside;
    for (const std::string& p : sandbox.listing())
        if (p.rfind("out/", 0) != 0)
            outside.push_back(p);
    return outside;
}

std::string inLimitedChild(std::uint64_t limit, const std::function<std::string()>& fn) {
    int fds[2];
    if (pipe(fds) != 0)
        return "child failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // By default this signal kills the process at the limit; ignored, it lets the write fall
        // short or fail.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl;
        getrlimit(RLIMIT_FSIZE, &rl);
        rl.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &rl);
        const std::string result = fn();
        const ssize_t put = write(fds[1], result.data(), result.size());
        // Leaves without running the exit handlers and stdio flushes inherited from the test
        // process.
        _exit(put == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    // While the parent holds a write end, the read loop below would never see the end of the pipe.
    close(fds[1]);
    std::string result;
    char buf[4096];
    ssize_t got;
    // Emptied before waitpid, since a child with more output than the pipe holds would block and
    // never exit.
    while ((got = read(fds[0], buf, sizeof buf)) > 0)
        result.append(buf, static_cast<std::size_t>(got));
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return "child failed";
    return result;
}

} // namespace extract
