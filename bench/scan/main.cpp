// bench_scan: how the header scan compares with one plain read of the bytes it covers, and what
// opening a catalogue of 10000 files costs per file. One line per measure:
// name<TAB>value<TAB>unit<TAB>ratio-or-dash.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/tsarchive.h"
#include "tests/doubles/rtfault.h"
#include "platform/rtfile.h"
#include "tools/arcbuild/arcbuild.h"

namespace {

// The prefix length: the archive behind it starts no earlier than offset 199999, just below the
// 200000 in SCANNED_BYTES.
constexpr std::size_t EXE_SIZE = 199999;
constexpr std::uint32_t SCANNED_BYTES = 200000 + 531; // every byte the scan may look at
// Odd, so the median is a measured round: index 25 of 51, with 25 on either side.
constexpr int ROUNDS = 51;

typedef std::chrono::steady_clock Clock;

double microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// Takes a copy, so sorting leaves the caller's order alone. The vector must not be empty; an even
// count would give the upper of the two middle values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int openRead(const std::string& path) {
    return rtOpen(path.c_str(), RT_O_RDONLY | RT_O_BINARY, RT_SH_DENYWR, 0);
}

bool writeArchive(const std::string& path, const arcbuild::ArchiveSpec& plan,
                  const arcbuild::Bytes& prefix, bool damageTrailer) {
    arcbuild::Bytes out;
    arcbuild::Layout layout;
    std::string error;
    if (!arcbuild::build(plan, prefix, out, &layout, &error)) {
        std::fprintf(stderr, "bench_scan: %s\n", error.c_str());
        return false;
    }
    // Spoils the trailing header once the layout tells where it lies, so that readHeader has to
    // find the one behind the prefix.
    if (damageTrailer)
        out[layout.trailingHeader] = 0;
    return arcbuild::writeFile(path, out);
}

void line(const char* name, double value, const char* unit, const std::string& ratio) {
    const bool count = std::string(unit) == "calls";
    // Calls print as whole numbers and times with three decimals; value is a double in both cases,
    // so one argument list fits either format.
    std::printf(count ? "%s\t%.0f\t%s\t%s\n" : "%s\t%.3f\t%s\t%s\n", name, value, unit,
                ratio.c_str());
}

// Each round measures readHeader and then a single plain read on the same file, each through a
// newly opened handle. The medians give the ratio, so a few disturbed rounds hardly move it: 150
// us against 100 us prints 1.50.
bool benchScan(const std::string& dir) {
    arcbuild::ArchiveSpec plan;
    plan.packages.resize(1);
    plan.packages[0].index = 30000;
    plan.packages[0].files.resize(1);
    plan.packages[0].files[0].name = "tamsel.exe";
    plan.packages[0].files[0].data.assign(1000, 'x');
    arcbuild::Bytes exe(EXE_SIZE, 0x90); // no magic in front of the archive
    const std::string path = dir + "/behind.exe";
    if (!writeArchive(path, plan, exe, true))
        return false;

    std::vector<double> scanTimes, plainTimes;
    std::uint32_t scanReads = 0, plainReads = 0;
    std::vector<char> buf(SCANNED_BYTES);
    for (int round = 0; round < ROUNDS; ++round) {
        TSArchive archive;
        int h = openRead(path);
        // Cleared after the open and just before the clock starts, so the read count belongs to
        // readHeader alone. It has to be fetched before the next clear below.
        rtClearFaults();
        Clock::time_point t0 = Clock::now();
        const std::int32_t status = archive.readHeader(h);
        scanTimes.push_back(microseconds(Clock::now() - t0));
        scanReads = rtFaultCalls(RT_FAULT_READ);
        rtClose(h);
        // The handle is already closed here, so leaving early leaks nothing. One failed round ends
        // the benchmark, since its time would not be that of a header found.
        if (status != 0 || archive.header.version != 3) {
            std::fprintf(stderr, "bench_scan: header not found (%d)\n", status);
            return false;
        }
        h = openRead(path);
        rtClearFaults();
        t0 = Clock::now();
        rtSeek(h, 0);
        const int got = rtRead(h, buf.data(), SCANNED_BYTES);
        plainTimes.push_back(microseconds(Clock::now() - t0));
        plainReads = rtFaultCalls(RT_FAULT_READ);
        rtClose(h);
        // A short read would cover fewer bytes than the scan may look at. Behind 199999 bytes of
        // prefix, the archive must supply at least 532 more to reach 200531.
        if (got != static_cast<int>(SCANNED_BYTES))
            return false;
    }
    const double scan = median(scanTimes), plain = median(plainTimes);
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.2f", scan / plain);
    line("scan_reads", scanReads, "calls", "-");
    line("plain_read_reads", plainReads, "calls", "-");
    line("scan_time", scan, "us", ratio);
    line("plain_read_time", plain, "us", "-");
    return true;
}

bool benchCatalogue(const std::string& dir) {
    constexpr int FILES = 10000;
    arcbuild::ArchiveSpec plan;
    plan.packages.resize(1);
    plan.packages[0].index = 1;
    plan.packages[0].name = "many";
    for (int i = 0; i < FILES; ++i) {
        arcbuild::FileSpec f;
        f.name = "dir\\file" + std::to_string(i) + ".txt";
        // The fill byte wraps every 256 files, so file 256 holds zeros just as file 0 does.
        f.data.assign(16, static_cast<std::uint8_t>(i));
        f.method = arcbuild::METHOD_STORED;
        plan.packages[0].files.push_back(f);
    }
    const std::string path = dir + "/many.tsa";
    // No prefix and an intact trailer: this measure is about reading the catalogue, not about
    // searching for the header.
    if (!writeArchive(path, plan, {}, false))
        return false;
    std::vector<double> times;
    for (int round = 0; round < 11; ++round) {
        // Started outside the inner block, so the time spans the archive's construction, open,
        // close and destruction.
        const Clock::time_point t0 = Clock::now();
        {
            TSArchive archive;
            const std::int32_t status = archive.open(path.c_str());
            archive.close();
            // The count is read after close, so this check relies on close leaving the catalogue's
            // count in place.
            if (status != 0 || archive.files.count() != FILES) {
                std::fprintf(stderr, "bench_scan: open failed (%d)\n", status);
                return false;
            }
        }
        times.push_back(microseconds(Clock::now() - t0));
    }
    // The whole open shared out over the files: a median of 25000 us prints as 2.500.
    line("open_10000_files_per_file", median(times) / FILES, "us", "-");
    return true;
}

} // namespace

int main() {
    char pattern[] = "/tmp/bench_scan.XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string dir = pattern;
    // The catalogue is measured only if the scan succeeded; either way control reaches the removal
    // below, whose error code keeps a failed cleanup from throwing or changing the exit status.
    const bool ok = benchScan(dir) && benchCatalogue(dir);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return ok ? 0 : 1;
}
