// Fixtures for the extraction tests: archives built with the archive builder, a callback that
// records every report and answers from a script, and a test base that extracts below a
// root directory of the sandbox with that root as the current directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/tsarchive.h"
#include "tests/support/archives.h"
#include "tests/support/bytes.h"
#include "tests/support/sandbox.h"
#include "tools/arcbuild/arcbuild.h"

// Outcomes compare and print in test expectations (found by argument lookup: global).
inline bool operator==(const TSDecodeResult& a, const TSDecodeResult& b) {
    return a.outcome == b.outcome && a.code == b.code;
}
std::ostream& operator<<(std::ostream& os, const TSDecodeResult& r);

namespace extract {

using arcbuild::Bytes;

// The bytes as a string, to compare with a file's content.
std::string str(const Bytes& b);
// n bytes that compress badly (a fixed pseudo-random sequence per seed).
using testsupport::noise;
// n bytes of text that compress well.
Bytes text(std::size_t n);

using testsupport::bzip2File;
using testsupport::onePackage;
using testsupport::storedFile;

using Built = testsupport::BuiltArchive;
// Builds recipe; fails the test when the builder refuses.
inline Built build(const arcbuild::ArchiveSpec& recipe) {
    return testsupport::buildArchive(recipe);
}
// Patches fields of file header at position at.
void setName(Bytes& b, std::uint32_t headerAt, const std::string& name);

struct Event {
    int mode;
    int value;
    std::string name;
    bool operator==(const Event& o) const {
        return mode == o.mode && value == o.value && name == o.name;
    }
};
std::ostream& operator<<(std::ostream& os, const Event& e);

inline TSDecodeResult outcome(TSOutcome o, int code = 0) {
    return {o, code};
}

// Records every callback; answers TSCB_NEXT_FILE with next (extract by default) and
// TSCB_FILE_ERROR value 3 with failed (give up by default). Either may be replaced. A file
// that still fails after MAX_RETRIES answers of retry fails the test and cancels the unpack.
// The archive's lastResult at each failed attempt goes to causes.
struct Recorder {
    static constexpr int MAX_RETRIES = 8;
    std::vector<Event> events;
    std::vector<TSDecodeResult> causes;
    std::function<std::int32_t(const TSFileHeader&)> next;
    std::function<std::int32_t(const TSFileHeader&)> failed;
    int retries = 0; // retry answers for the current file

    void attach(TSArchive& a) {
        archive = &a;
        a.setCallback(&Recorder::callback, this);
    }
    // The values of the progress reports for the file name.
    std::vector<int> progress(const std::string& name) const;
    // Events other than progress reports.
    std::vector<Event> reports() const;
    static std::int32_t callback(std::int16_t mode, std::int16_t value, TSFileHeader* h,
                                 void* user);

  private:
    const TSArchive* archive = nullptr;
};

// The reader over an archive file, closed at the end.
using Opened = testsupport::OpenedArchive;

// Test base: the archive goes to sandbox/a.tsa, files are extracted into sandbox/out, which is
// the current directory during the test.
class ExtractTest : public testsupport::SandboxTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path out() const { return sandbox / "out"; }
    std::string archivePath() const { return (sandbox / "a.tsa").string(); }
    void writeArchive(const Bytes& bytes);
    std::string readOut(const std::string& rel) const;
    bool existsOut(const std::string& rel) const;
    // Every path below out, as Sandbox::listing gives them.
    std::vector<std::string> outListing() const;
    // Every path of the sandbox that is not below out.
    std::vector<std::string> outsideListing() const;

  private:
    std::filesystem::path savedCwd;
};

// Runs fn in a forked child whose soft file size limit is limit bytes (SIGXFSZ ignored) and
// gives back what fn returned as text, or "child failed".
std::string inLimitedChild(std::uint64_t limit, const std::function<std::string()>& fn);

} // namespace extract
