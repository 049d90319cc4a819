// Opens arbitrary bytes as an archive and unpacks every package into a private directory,
// then proves that nothing was written outside it and no descriptor was left open.
#include "archive/tsarchive.h"
#include "fuzz/workdir.h"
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

struct Place {
    fs::path outer; // holds the input file and the root, nothing else
    fs::path input;
    fs::path root; // the current directory while unpacking
};

const Place& place() {
    static const Place p = [] {
        Place made;
        made.outer = fuzzsupport::workDirectory("archive");
        made.input = made.outer / "input.tsa";
        made.root = made.outer / "root";
        fs::create_directory(made.root);
        return made;
    }();
    return p;
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "archive fuzz: %s\n", what);
        std::abort();
    }
}

// Answers drawn from the header, so that skip, cancel, retry and answers outside the protocol
// are all exercised; a retry is given at most once per file so the run ends.
std::int32_t callback(std::int16_t mode, std::int16_t value, TSFileHeader* header, void* user) {
    int* retries = static_cast<int*>(user);
    if (mode == TSCB_NEXT_FILE) {
        static const std::int32_t answers[] = {
            TSACT_EXTRACT, TSACT_EXTRACT, TSACT_SKIP, TSACT_CANCEL, 0, 3, 77};
        return answers[(header->crc.get() ^ header->fileTime.get()) % 7];
    }
    if (mode == TSCB_FILE_ERROR && value == 3 && *retries < 1) {
        ++*retries;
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Place& p = place();
    {
        FILE* f = std::fopen(p.input.c_str(), "wb");
        check(f != nullptr, "cannot write the input");
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const int before = openDescriptors();
    // The root is the current directory only while unpacking: the fuzzer itself reads its
    // corpus by relative paths.
    const fs::path cwd = fs::current_path();
    fs::current_path(p.root);
    {
        TSArchive archive;
        if (archive.open(p.input.c_str()) == 0) {
            // A target path would send files anywhere on the machine: keep the run inside
            // the root by pointing it there.
            if (archive.header.targetPath[0]) {
                std::string root = p.root.string() + "/";
                std::memset(archive.header.targetPath, 0, sizeof(archive.header.targetPath));
                std::memcpy(archive.header.targetPath, root.data(), root.size());
            }
            for (int pass = 0; pass < 2; ++pass) {
                int retries = 0;
                archive.setCallback(pass ? callback : nullptr, &retries);
                for (BSListIterator it = archive.packHeaders.begin(),
                                    end = archive.packHeaders.end();
                     it != end; ++it) {
                    auto* item = static_cast<TSPackHeaderLI*>(*it);
                    check(knownStatus(archive.unpack(item->data->index)), "unknown unpack status");
                    retries = 0;
                }
            }
        }
        archive.close();
    }
    fs::current_path(cwd);
    check(openDescriptors() == before, "a descriptor was left open");
    // Only the input and the root may stand beside each other.
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(p.outer, ec))
        check(e.path() == p.input || e.path() == p.root, "a file was written outside the root");
    check(fs::is_directory(fs::symlink_status(p.root)), "the root was replaced");
    for (const fs::directory_entry& e : fs::directory_iterator(p.root, ec))
        fs::remove_all(e.path(), ec);
    return 0;
}
