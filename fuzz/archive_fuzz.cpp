// Opens arbitrary bytes as an archive, checks its digest and unpacks every package into a
// private directory, then proves that nothing was written outside it, no descriptor was left
// open, open kept to its absolute limits, and no output grew past the origSize its header
// claims.
#include "archive/digest.h"
#include "archive/tsarchive.h"
#include "fuzz/workdir.h"
#include "platform/rtfile.h"
#include "platform/testing.h"
#include "tests/support/fdcount.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

using fuzzsupport::Place;

const Place& place() {
    static const Place p = fuzzsupport::makePlace("archive", "input.tsa", "root");
    return p;
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "archive fuzz: %s\n", what);
        std::abort();
    }
}

struct Run {
    const TSArchive* archive;
    int retries;
};

// Answers drawn from the header, so that skip, cancel, retry and answers outside the protocol
// are all exercised; a retry is given at most once per file so the run ends. Each progress
// report checks that the output has not grown past origSize.
std::int32_t callback(std::int16_t mode, std::int16_t value, TSFileHeader* header, void* user) {
    Run& run = *static_cast<Run*>(user);
    if (mode == TSCB_PROGRESS) {
        check(header->origSize >= 0, "a negative origSize reached a decoder");
        check(rtLength(run.archive->outputHandle) <= header->origSize,
              "an output grew past its origSize");
    }
    if (mode == TSCB_NEXT_FILE) {
        static const std::int32_t answers[] = {
            TSACT_EXTRACT, TSACT_EXTRACT, TSACT_SKIP, TSACT_CANCEL, 0, 3, 77};
        return answers[(header->crc.get() ^ header->fileTime.get()) % 7];
    }
    if (mode == TSCB_FILE_ERROR && value == 3 && run.retries < 1) {
        ++run.retries;
        return TSACT_RETRY;
    }
    return 0;
}

bool knownStatus(std::int32_t s) {
    switch (s) {
    case TSARC_OK:
    case TSARC_READ_FAILED:
    case TSARC_SEEK_FAILED:
    case TSARC_BAD_DATA:
    case TSARC_UNKNOWN_METHOD:
    case TSARC_NO_SUCH_PACKAGE:
        return true;
    default:
        return false;
    }
}

// What open may have allocated, whatever its status.
void checkLimits(TSArchive& archive) {
    check(archive.files.count() <= TSARC_MAX_CATALOGUE_ENTRIES, "the catalogue passed its limit");
    check(!archive.extendedData || archive.header.extDataSize <= TSARC_MAX_EXT_DATA_SIZE,
          "the extended data passed their limit");
}

void addOrigSize(TSFileHeader* header, void* user) {
    if (header->origSize > 0)
        *static_cast<std::uint64_t*>(user) += static_cast<std::uint64_t>(header->origSize);
}

// The most that unpack of the package with this index can leave on disk: the origSize of
// every file header it visits (the first package with the index, as unpack finds it).
std::uint64_t claimedBytes(TSArchive& archive, std::int16_t index) {
    for (BSListIterator it = archive.packHeaders.begin(), end = archive.packHeaders.end();
         it != end; ++it) {
        TSPackHeader* pack = static_cast<TSPackHeaderLI*>(*it)->data;
        if (pack->index == index) {
            std::uint64_t sum = 0;
            archive.walkFileHeaders(pack, addOrigSize, &sum);
            return sum;
        }
    }
    return 0;
}

// The bytes of the regular files below dir.
std::uint64_t bytesBelow(const fs::path& dir) {
    std::uint64_t sum = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
            sum += it->file_size(ec);
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Place& p = place();
    fuzzsupport::writeInput(p, data, size);
    const int before = openDescriptors();
    // The root is the current directory only while unpacking: the fuzzer itself reads its
    // corpus by relative paths.
    const fs::path cwd = fs::current_path();
    fs::current_path(p.root);
    {
        TSArchive archive;
        const std::int32_t opened = archive.open(p.input.c_str());
        checkLimits(archive);
        // The digest check runs on whatever opened, as far as the header was read: the
        // sanitizers and the fuzzer's time limit watch it on every kind of header.
        if (archive.archiveHandle != 0)
            tsDigestVerify(archive);
        if (opened == 0) {
            // A target path would send files anywhere on the machine: keep the run inside
            // the root by pointing it there.
            if (archive.header.targetPath[0]) {
                std::string root = p.root.string() + "/";
                std::memset(archive.header.targetPath, 0, sizeof(archive.header.targetPath));
                std::memcpy(archive.header.targetPath, root.data(), root.size());
            }
            // Every unpack rewrites what an earlier one of the same package left, so the
            // root never holds more than the claims of the packages unpacked in one pass.
            std::uint64_t claimed = 0;
            for (int pass = 0; pass < 2; ++pass) {
                Run run{&archive, 0};
                archive.setCallback(pass ? callback : nullptr, &run);
                for (BSListIterator it = archive.packHeaders.begin(),
                                    end = archive.packHeaders.end();
                     it != end; ++it) {
                    const std::int16_t index = static_cast<TSPackHeaderLI*>(*it)->data->index;
                    if (pass == 0)
                        claimed += claimedBytes(archive, index);
                    check(knownStatus(archive.unpack(index)), "unknown unpack status");
                    run.retries = 0;
                }
            }
            check(bytesBelow(p.root) <= claimed, "the files written exceed their origSizes");
        }
        archive.close();
    }
    fs::current_path(cwd);
    check(openDescriptors() == before, "a descriptor was left open");
    // The backend's caches (the name index above all) would otherwise keep allocations from
    // one input to the next, and the fuzzer would stop looking for leaks.
    HostResetState();
    // Only the input and the root may stand beside each other.
    check(fuzzsupport::onlyTheRootWritten(p), "a file was written outside the root");
    return 0;
}
