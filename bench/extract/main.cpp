// bench_extract: extracting a 64 MiB file from an archive, bzip2-compressed and stored, side
// by side with `bzip2 -dc > file` and `cat > file` on the same bytes, each side a child
// process of its own so that wall time and peak memory are the child's alone. One line per
// measure: name<TAB>value<TAB>unit<TAB>ratio-or-dash.
//
// bench_extract --extract ARCHIVE DIR: the measured side of the archive reader; extracts
// package 30000 of ARCHIVE below DIR, as the stub does.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/tsarchive.h"
#include "bench/extract/children.h"
#include "tools/arcbuild/arcbuild.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t DATA_SIZE = 64u << 20;
constexpr int ROUNDS = 5;
const char* const FILE_NAME = "payload.bin";

int extractOne(const char* archivePath, const char* dir) {
    if (chdir(dir) != 0)
        return 1;
    TSArchive archive;
    std::int32_t status = archive.open(archivePath);
    if (status == 0)
        status = archive.unpack(TSARC_INSTALLER_PACKAGE);
    archive.close();
    return status == 0 ? 0 : 1;
}

// Text-like data: words and numbers drawn from a fixed pseudo-random sequence, so that bzip2
// has work to do on every block (it compresses to roughly a quarter).
arcbuild::Bytes makeData() {
    static const char* const words[] = {
        "archive", "package", "install", "stub",   "header", "file",    "OS/2",  "data",
        "block",   "stream",  "table",   "record", "path",   "version", "index", "name"};
    arcbuild::Bytes data;
    data.reserve(DATA_SIZE);
    std::uint32_t x = 2463534242u;
    char num[16];
    while (data.size() < DATA_SIZE) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const char* w = words[x & 15];
        data.insert(data.end(), w, w + std::strlen(w));
        const int n = std::snprintf(num, sizeof num, " %u%s", (x >> 4) % 100000,
                                    (x >> 24) % 8 == 0 ? "\r\n" : " ");
        data.insert(data.end(), num, num + n);
    }
    data.resize(DATA_SIZE);
    return data;
}

bool writeArchive(const std::string& path, const arcbuild::Bytes& data, std::int16_t method,
                  arcbuild::Bytes* stream) {
    arcbuild::ArchiveSpec plan;
    plan.packages.resize(1);
    plan.packages[0].index = TSARC_INSTALLER_PACKAGE;
    plan.packages[0].name = "bench";
    arcbuild::FileSpec f;
    f.name = FILE_NAME;
    f.data = data;
    f.method = method;
    plan.packages[0].files.push_back(std::move(f));
    arcbuild::Bytes out;
    arcbuild::Layout layout;
    std::string error;
    if (!arcbuild::build(plan, {}, out, &layout, &error)) {
        std::fprintf(stderr, "bench_extract: %s\n", error.c_str());
        return false;
    }
    if (stream) {
        const arcbuild::FileLayout& fl = layout.packages[0].files[0];
        stream->assign(out.begin() + fl.data, out.begin() + fl.data + fl.compSize);
    }
    return arcbuild::writeFile(path, out);
}

struct Side {
    std::vector<double> seconds;
    long maxRssKiB = 0;
    bool ok = true;
};

// Runs one side: the output file is removed before each run and checked after it.
void runSide(Side& side, const std::vector<std::string>& argv, const std::string& stdoutPath,
             const std::string& output) {
    std::error_code ec;
    fs::remove(output, ec);
    const ChildRun r = runChild(argv, stdoutPath);
    side.ok = side.ok && r.ok && fs::file_size(output, ec) == DATA_SIZE;
    side.seconds.push_back(r.seconds);
    side.maxRssKiB = std::max(side.maxRssKiB, r.maxRssKiB);
}

// The best of the rounds: on a shared machine the other rounds measure the neighbours too.
double best(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

std::string ratio(double a, double b) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", a / b);
    return buf;
}

void line(const char* name, double value, const char* unit, const std::string& r) {
    std::printf("%s\t%.*f\t%s\t%s\n", name, std::strcmp(unit, "ms") == 0 ? 1 : 0, value, unit,
                r.c_str());
}

// Writes the archives and the files that bzip2 and cat read: in a child process, so that the
// 64 MiB of the builder never count towards the peak memory of the measured children, which
// start as copies of this process.
bool prepare(const std::string& dir) {
    const pid_t pid = fork();
    if (pid == 0) {
        const arcbuild::Bytes data = makeData();
        arcbuild::Bytes stream;
        const bool ok = writeArchive(dir + "/bzip2.tsa", data, arcbuild::METHOD_BZIP2, &stream) &&
                        writeArchive(dir + "/stored.tsa", data, arcbuild::METHOD_STORED, nullptr) &&
                        arcbuild::writeFile(dir + "/data.bin", data) &&
                        arcbuild::writeFile(dir + "/data.bz2", stream);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Compares two files in small pieces.
bool sameFiles(const std::string& a, const std::string& b) {
    std::FILE* fa = std::fopen(a.c_str(), "rb");
    std::FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa && fb;
    static char ba[1 << 16], bb[1 << 16];
    while (same) {
        const std::size_t na = std::fread(ba, 1, sizeof ba, fa);
        const std::size_t nb = std::fread(bb, 1, sizeof bb, fb);
        same = na == nb && std::memcmp(ba, bb, na) == 0;
        if (na == 0)
            break;
    }
    if (fa)
        std::fclose(fa);
    if (fb)
        std::fclose(fb);
    return same;
}

bool bench(const std::string& self, const std::string& dir) {
    if (!prepare(dir)) {
        std::fprintf(stderr, "bench_extract: cannot write the archives\n");
        return false;
    }
    const std::string bzArchive = dir + "/bzip2.tsa", storedArchive = dir + "/stored.tsa";
    const std::string raw = dir + "/data.bin", bz = dir + "/data.bz2";
    const std::string ours = dir + "/ours", theirs = dir + "/theirs";
    fs::create_directories(ours);
    fs::create_directories(theirs);
    const std::string oursFile = ours + "/" + FILE_NAME, theirsFile = theirs + "/out.bin";

    Side exBz, bzip2, exStored, cat;
    for (int round = 0; round < ROUNDS; ++round) {
        runSide(exBz, {self, "--extract", bzArchive, ours}, "", oursFile);
        runSide(bzip2, {"bzip2", "-dc", bz}, theirsFile, theirsFile);
        if (round == 0 && !(sameFiles(oursFile, raw) && sameFiles(theirsFile, raw)))
            exBz.ok = false;
        runSide(exStored, {self, "--extract", storedArchive, ours}, "", oursFile);
        runSide(cat, {"cat", raw}, theirsFile, theirsFile);
        if (round == 0 && !(sameFiles(oursFile, raw) && sameFiles(theirsFile, raw)))
            exStored.ok = false;
    }
    if (!(exBz.ok && bzip2.ok && exStored.ok && cat.ok)) {
        std::fprintf(stderr, "bench_extract: a side failed or wrote other bytes\n");
        return false;
    }
    const double tBz = best(exBz.seconds) * 1e3, tBzip2 = best(bzip2.seconds) * 1e3;
    const double tSt = best(exStored.seconds) * 1e3, tCat = best(cat.seconds) * 1e3;
    line("bzip2_64MiB_time", tBz, "ms", ratio(tBz, tBzip2) + " (target <= 1.03)");
    line("bzip2_dc_64MiB_time", tBzip2, "ms", "-");
    line("stored_64MiB_time", tSt, "ms", ratio(tSt, tCat) + " (target <= 1.5)");
    line("cat_64MiB_time", tCat, "ms", "-");
    line("bzip2_peak_rss", exBz.maxRssKiB, "KiB",
         ratio(exBz.maxRssKiB, bzip2.maxRssKiB) + " (" +
             std::to_string(exBz.maxRssKiB - bzip2.maxRssKiB) + " KiB over, target <= 1024)");
    line("bzip2_dc_peak_rss", bzip2.maxRssKiB, "KiB", "-");
    line("stored_peak_rss", exStored.maxRssKiB, "KiB", ratio(exStored.maxRssKiB, cat.maxRssKiB));
    line("cat_peak_rss", cat.maxRssKiB, "KiB", "-");
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--extract") == 0)
        return extractOne(argv[2], argv[3]);
    if (argc != 1) {
        std::fprintf(stderr, "usage: bench_extract [--extract ARCHIVE DIR]\n");
        return 2;
    }
    return runInScratchDirectory("bench_extract", bench);
}
