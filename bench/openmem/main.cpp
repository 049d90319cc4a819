// bench_openmem: what open costs on a real package of a million files, on the largest archive
// that its limits let through (1048576 catalogue entries with 255-character names, 64 MiB of
// extended data, a 32767-byte script) and on sparse files whose claims it refuses (2 GB of
// extended data, a catalogue above the limit, over a billion file headers), against a small
// sound archive. Each open runs in a process of its own (this program again, with --open), so
// its peak resident size is open's and the runtime's alone. One line per measure:
// name<TAB>value<TAB>unit<TAB>ratio-or-dash.
//
// bench_openmem --open ARCHIVE: opens ARCHIVE once; exit status 0 when open gave STATUS
// (--open ARCHIVE STATUS).
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/tsarchive.h"
#include "tools/arcbuild/arcbuild.h"

namespace fs = std::filesystem;

namespace {

constexpr int ROUNDS = 3;
constexpr std::int16_t MAX_COUNT = 0x7FFF;

int openOne(const char* path, const char* expected) {
    TSArchive archive;
    const std::int32_t status = archive.open(path);
    archive.close();
    return status == std::atoi(expected) ? 0 : 1;
}

struct Run {
    bool ok = false;
    double ms = 0;
    long maxRssKiB = 0;
};

// The best of ROUNDS runs of --open path status; the peak is the largest seen.
Run measure(const std::string& path, std::int32_t status) {
    Run best;
    best.ms = 1e12;
    for (int round = 0; round < ROUNDS; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string s = std::to_string(status);
            execl("/proc/self/exe", "bench_openmem", "--open", path.c_str(), s.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int wstatus = 0;
        struct rusage ru;
        if (pid < 0 || wait4(pid, &wstatus, 0, &ru) != pid)
            return Run{};
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0)
            return Run{};
        best.ok = true;
        best.ms = std::min(best.ms, ms);
        best.maxRssKiB = std::max(best.maxRssKiB, ru.ru_maxrss);
    }
    return best;
}

arcbuild::FileSpec emptyFile(const std::string& name) {
    arcbuild::FileSpec f;
    f.name = name;
    f.method = arcbuild::METHOD_STORED;
    return f;
}

arcbuild::Bytes build(const arcbuild::ArchiveSpec& recipe, arcbuild::Layout& layout) {
    arcbuild::Bytes bytes;
    std::string error;
    if (!arcbuild::build(recipe, {}, bytes, &layout, &error))
        std::fprintf(stderr, "bench_openmem: the builder refused: %s\n", error.c_str());
    return bytes;
}

arcbuild::Bytes small() {
    arcbuild::ArchiveSpec recipe;
    recipe.script = "<PCK INDEX=30000>\r\n</PCK>\r\n";
    recipe.packages.push_back({TSARC_INSTALLER_PACKAGE, "installer", {emptyFile("tamsel.exe")}});
    arcbuild::Layout layout;
    return build(recipe, layout);
}

// The packages of the largest catalogue: FULL_PACKAGES of 32767 entries and one of LAST.
constexpr int FULL_PACKAGES = 32;
constexpr std::int16_t LAST = 32;
static_assert(FULL_PACKAGES * std::int64_t(MAX_COUNT) + LAST == TSARC_MAX_CATALOGUE_ENTRIES,
              "the largest catalogue");

// FULL_PACKAGES + 1 packages of one empty file with a 255-character name, their counts patched
// to the largest catalogue, a run of copies of the first header behind them: every package
// reads its headers forward from its own, through the others and the copies, each as it
// stands.
arcbuild::Bytes worst() {
    arcbuild::ArchiveSpec recipe;
    recipe.trailingCopy = false;
    while (recipe.script.size() + 20 <= TSARC_MAX_SCRIPT_SIZE)
        recipe.script +=
            "<!-- " + std::to_string(recipe.script.size() * 7919 % 100000) + " -->\r\n";
    recipe.extendedData.assign(TSARC_MAX_EXT_DATA_SIZE, 0x5A);
    for (std::int16_t index = 1; index <= FULL_PACKAGES + 1; ++index) {
        const std::string n = std::to_string(index);
        recipe.packages.push_back({index, "p", {emptyFile(std::string(255 - n.size(), 'n') + n)}});
    }
    arcbuild::Layout layout;
    arcbuild::Bytes bytes = build(recipe, layout);
    if (bytes.empty())
        return bytes;
    for (std::size_t i = 0; i < recipe.packages.size(); ++i)
        arcbuild::put16(bytes, layout.packages[i].header + offsetof(TSPackHeader, fileCount),
                        static_cast<std::uint16_t>(i < FULL_PACKAGES ? MAX_COUNT : LAST));
    const std::uint32_t first = layout.packages[0].files[0].header;
    const arcbuild::Bytes header(bytes.begin() + first, bytes.begin() + first + TSFILE_HEADER_SIZE);
    for (int i = 0; i < MAX_COUNT + 1; ++i)
        bytes.insert(bytes.end(), header.begin(), header.end());
    return bytes;
}

// A plain version-3 header alone, its extended data or package table patched.
arcbuild::Bytes bare() {
    arcbuild::ArchiveSpec recipe;
    recipe.trailingCopy = false;
    recipe.extHeader = false;
    arcbuild::Layout layout;
    return build(recipe, layout);
}

arcbuild::Bytes extData2GB() {
    arcbuild::Bytes bytes = bare();
    arcbuild::put32(bytes, offsetof(TSArcHeader, extDataSize), 0x7FFFFFFF);
    return bytes;
}

arcbuild::Bytes packageTable(std::int16_t packages, std::int16_t files) {
    arcbuild::Bytes bytes = bare();
    arcbuild::put16(bytes, offsetof(TSArcHeader, packageCount),
                    static_cast<std::uint16_t>(packages));
    for (std::int16_t i = 0; i < packages; ++i) {
        arcbuild::Bytes pack(TSPACK_HEADER_SIZE, 0);
        arcbuild::put16(pack, offsetof(TSPackHeader, index), static_cast<std::uint16_t>(i));
        arcbuild::put16(pack, offsetof(TSPackHeader, fileCount), static_cast<std::uint16_t>(files));
        bytes.insert(bytes.end(), pack.begin(), pack.end());
    }
    return bytes;
}

// A package of a million files in all, as arcbuild writes one: empty files in 31 packages, the
// most that a package holds in all but the last. Built straight into the file.
constexpr int MILLION = 1000000;

bool writeMillion(const std::string& path) {
    arcbuild::ArchiveSpec recipe;
    for (int done = 0, index = 1; done < MILLION; ++index) {
        arcbuild::PackageSpec pack;
        pack.index = static_cast<std::int16_t>(index);
        pack.name = "part " + std::to_string(index);
        const int n = std::min<int>(MAX_COUNT, MILLION - done);
        char name[48];
        for (int i = 0; i < n; ++i) {
            std::snprintf(name, sizeof name, "dir%02d\\file%06d.dat", index, i);
            pack.files.push_back(emptyFile(name));
        }
        done += n;
        recipe.packages.push_back(std::move(pack));
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::string error;
    const bool ok = fd >= 0 && arcbuild::buildTo(fd, recipe, {}, nullptr, &error);
    if (!ok)
        std::fprintf(stderr, "bench_openmem: the million files: %s\n", error.c_str());
    if (fd >= 0)
        ::close(fd);
    return ok;
}

struct Case {
    const char* name;
    arcbuild::Bytes (*make)();
    std::uint64_t length; // 0: as built; else stretched by a hole
    std::int32_t status;
    bool (*writeTo)(const std::string& path) = nullptr; // in place of make
};

const Case CASES[] = {
    {"million_files", nullptr, 0, TSARC_OK, writeMillion},
    // Stretched by a hole to a length that could hold every header, which no read reaches.
    {"worst_within_limits", worst, 512ull << 20, TSARC_OK},
    {"sparse_ext_data_2GB", extData2GB, 3ull << 30, TSARC_OUT_OF_MEMORY},
    {"sparse_catalogue_1081311", [] { return packageTable(FULL_PACKAGES + 1, MAX_COUNT); },
     1ull << 30, TSARC_OUT_OF_MEMORY},
    {"sparse_billion_headers", [] { return packageTable(MAX_COUNT, MAX_COUNT); }, 2ull << 30,
     TSARC_READ_FAILED},
};

// Writes the archive from a child process, so that the bytes built never count towards this
// process's later children.
bool writeArchive(const Case& c, const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (c.writeTo)
            _exit(c.writeTo(path) ? 0 : 1);
        const arcbuild::Bytes bytes = c.make();
        std::error_code ec;
        bool ok = !bytes.empty() && arcbuild::writeFile(path, bytes);
        if (ok && c.length)
            fs::resize_file(path, c.length, ec);
        _exit(ok && !ec ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

void row(const std::string& name, double value, const char* unit, const std::string& ratio) {
    std::printf("%s\t%.*f\t%s\t%s\n", name.c_str(), unit[0] == 'm' ? 1 : 0, value, unit,
                ratio.c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--open") == 0)
        return openOne(argv[2], argv[3]);

    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/bench_openmem.XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "bench_openmem: cannot make a scratch directory\n");
        return 1;
    }
    const fs::path dir = pattern;
    int failed = 0;

    const std::string smallPath = (dir / "small.tsa").string();
    const Case smallCase{"small", small, 0, TSARC_OK, nullptr};
    const Run baseline = writeArchive(smallCase, smallPath) ? measure(smallPath, 0) : Run{};
    if (!baseline.ok) {
        std::fprintf(stderr, "bench_openmem: the small archive failed\n");
        ++failed;
    }
    row("small_peak_rss", static_cast<double>(baseline.maxRssKiB), "KiB", "-");
    row("small_time", baseline.ms, "ms", "-");
    for (const Case& c : CASES) {
        const std::string path = (dir / (std::string(c.name) + ".tsa")).string();
        const Run r = writeArchive(c, path) ? measure(path, c.status) : Run{};
        fs::remove(path);
        if (!r.ok) {
            std::fprintf(stderr, "bench_openmem: %s: open did not give %d\n", c.name,
                         static_cast<int>(c.status));
            ++failed;
            continue;
        }
        const long over = r.maxRssKiB - baseline.maxRssKiB;
        row(std::string(c.name) + "_peak_rss", static_cast<double>(r.maxRssKiB), "KiB",
            std::to_string(over) + " KiB over small");
        row(std::string(c.name) + "_time", r.ms, "ms", "-");
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return failed == 0 ? 0 : 1;
}
