// bench_digest: the stub's check of a package's digest (archive/verify.cpp, the stub's own
// code, reading through the platform's file calls) against `openssl dgst -sha256` of the same
// 256 MiB file, each side a child process of its own; and the stub's whole run on that package
// with its digest and without one. One line per measure: name<TAB>value<TAB>unit<TAB>ratio.
//
// bench_digest --verify PACKAGE: the measured side of the check; exit 0 when the digest holds.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/digest.h"
#include "archive/tsarchive.h"
#include "bench/extract/children.h"
#include "tools/arcbuild/arcbuild.h"
#include "tools/arcbuild/seal.h"
#include "tools/exeimage/exeimage.h"

#include <fcntl.h>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t DATA_SIZE = 256u << 20;
constexpr int ROUNDS = 5;

int verifyOne(const char* path) {
    TSArchive archive;
    int rc = 1;
    if (archive.open(path) == 0 && tsDigestVerify(archive) == TSDigestState::OK)
        rc = 0;
    archive.close();
    return rc;
}

// The installer package the stub unpacks, and package 1 with 256 MiB of bytes that do not
// compress (stored), behind the stub: a package as authors ship it, its size the data's.
bool writePackage(const std::string& path, bool seal) {
    arcbuild::Bytes stub;
    if (!arcbuild::readFile(OS2STUB_EXE, stub))
        return false;
    arcbuild::ArchiveSpec plan;
    plan.packages.resize(2);
    plan.packages[0].index = TSARC_INSTALLER_PACKAGE;
    plan.packages[0].name = "Tamsel";
    for (const char* name : {"tamsel.exe", "tsartl.dll", "tamsel.hlp", "tamsel.tmf"}) {
        arcbuild::FileSpec f;
        f.name = name;
        f.data = std::strcmp(name, "tamsel.exe") == 0 ? exeimage::makeInstallerExe("0.9.16")
                                                      : arcbuild::Bytes(1000, 'x');
        plan.packages[0].files.push_back(std::move(f));
    }
    plan.packages[1].index = 1;
    plan.packages[1].name = "Data";
    arcbuild::FileSpec big;
    big.name = "data.bin";
    big.method = arcbuild::METHOD_STORED;
    big.data.resize(DATA_SIZE);
    std::uint64_t x = 88172645463325252ull;
    for (std::size_t i = 0; i < DATA_SIZE; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&big.data[i], &x, 8);
    }
    plan.packages[1].files.push_back(std::move(big));
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0700);
    std::string error;
    std::uint8_t digest[TSDIGEST_SIZE];
    const bool ok = fd >= 0 && arcbuild::buildTo(fd, plan, stub, nullptr, &error) &&
                    (!seal || arcbuild::sealDigest(fd, digest, &error));
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        std::fprintf(stderr, "bench_digest: %s: %s\n", path.c_str(), error.c_str());
    return ok;
}

// Written by a child process, so that the builder's 256 MiB never weigh on the measured ones.
bool prepare(const std::string& sealed, const std::string& plain) {
    const pid_t pid = fork();
    if (pid == 0)
        _exit(writePackage(sealed, true) && writePackage(plain, false) ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

double best(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

struct Side {
    std::vector<double> seconds;
    bool ok = true;
    void run(const std::vector<std::string>& argv) {
        const ChildRun r = runChild(argv, "/dev/null");
        ok = ok && r.ok;
        seconds.push_back(r.seconds);
    }
};

void line(const char* name, double ms, const std::string& ratio) {
    std::printf("%s\t%.1f\tms\t%s\n", name, ms, ratio.c_str());
}

std::string ratio(double a, double b, const char* target) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f%s", a / b, target);
    return buf;
}

bool bench(const std::string& self, const std::string& dir) {
    const std::string sealed = dir + "/sealed.exe", plain = dir + "/plain.exe";
    if (!prepare(sealed, plain))
        return false;
    // The stub as a user without an installed Tamsel runs it; the installer is a program that
    // ends at once, so the run is the stub's own work: check, unpack, start, clean up.
    fs::create_directories(dir + "/tmp");
    setenv("TMP", (dir + "/tmp").c_str(), 1);
    setenv("USER_INI", (dir + "/none.ini").c_str(), 1);
    setenv("OS2_LX_LOADER", "/bin/true", 1);
    setenv("OS2_QUEUE_DIR", (dir + "/queues").c_str(), 1);
    setenv("OS2STUB_NO_X11", "1", 1);
    const std::string quiet = "exec \"$0\" 2>/dev/null";

    Side verify, openssl, withDigest, without;
    for (int round = 0; round < ROUNDS; ++round) {
        verify.run({self, "--verify", sealed});
        openssl.run({"openssl", "dgst", "-sha256", sealed});
        withDigest.run({"sh", "-c", quiet, sealed});
        without.run({"sh", "-c", quiet, plain});
    }
    if (!(verify.ok && openssl.ok && withDigest.ok && without.ok)) {
        std::fprintf(stderr, "bench_digest: a side failed\n");
        return false;
    }
    const double v = best(verify.seconds) * 1e3, o = best(openssl.seconds) * 1e3;
    const double w = best(withDigest.seconds) * 1e3, n = best(without.seconds) * 1e3;
    line("verify_256MiB_time", v, ratio(v, o, " (target <= 1.2)"));
    line("openssl_sha256_256MiB_time", o, "-");
    line("stub_run_256MiB_digest_time", w, ratio(w, n, ""));
    line("stub_run_256MiB_no_digest_time", n, "-");
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--verify") == 0)
        return verifyOne(argv[2]);
    if (argc != 1) {
        std::fprintf(stderr, "usage: bench_digest [--verify PACKAGE]\n");
        return 2;
    }
    return runInScratchDirectory("bench_digest", bench);
}
