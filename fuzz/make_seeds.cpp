// Writes the seed corpora of the fuzz targets, made by the archive and executable builders.
// Usage: make_seeds CORPUS_DIR (one subdirectory per target).
#include "tools/arcbuild/arcbuild.h"
#include "tools/arcbuild/seal.h"
#include "tools/exeimage/exeimage.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Makes the directory first, so callers can name a target that has none yet; an existing one is
// left as it is. This form of create_directories reports failure by throwing, so false comes from
// writeFile.
bool put(const fs::path& dir, const std::string& name, const std::vector<unsigned char>& data) {
    fs::create_directories(dir);
    return arcbuild::writeFile((dir / name).string(), data);
}

arcbuild::Bytes text(const std::string& s) {
    return arcbuild::Bytes(s.begin(), s.end());
}

// Builds the spec in memory with two packages, 30000 and 1. The script refers to index 30000, so
// that number and pack.index have to change together.
arcbuild::ArchiveSpec installerArchive() {
    arcbuild::ArchiveSpec plan;
    plan.script = "<install>\r\n<pck index=30000>\r\n</install>\r\n";
    plan.extendedData = text("extended");
    arcbuild::PackageSpec pack;
    pack.index = 30000;
    pack.name = "Tamsel";
    arcbuild::FileSpec exe;
    exe.name = "tamsel.exe";
    exe.data = exeimage::makeInstallerExe("0.9.16");
    pack.files.push_back(exe);
    arcbuild::FileSpec dll;
    dll.name = "lib\\tsartl.dll";
    dll.data = text("library");
    // The other two files keep the spec's default method, so this line is what brings a stored
    // entry into the seeds.
    dll.method = arcbuild::METHOD_STORED;
    pack.files.push_back(dll);
    plan.packages.push_back(pack);
    arcbuild::PackageSpec app;
    app.index = 1;
    app.name = "App";
    arcbuild::FileSpec readme;
    readme.name = "readme.txt";
    readme.data = text("hello, world\r\n");
    app.files.push_back(readme);
    plan.packages.push_back(app);
    return plan;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds CORPUS_DIR\n");
        return 2;
    }
    const fs::path corpus = argv[1];
    bool ok = true;

    // Archives: plain, plain without extended header, appended behind an executable, with a
    // digest.
    arcbuild::Bytes out;
    std::string error;
    arcbuild::ArchiveSpec plan = installerArchive();
    // When build fails, && skips put, so no file is written from that result. Because &= evaluates
    // its right side even when ok is already false, one failure does not stop the later seeds.
    ok &= arcbuild::build(plan, {}, out, nullptr, &error) &&
          put(corpus / "archive_fuzz", "plain.tsa", out);
    plan.extHeader = false;
    plan.trailingCopy = false;
    ok &= arcbuild::build(plan, {}, out, nullptr, &error) &&
          put(corpus / "archive_fuzz", "v3.tsa", out);
    // A fresh spec undoes the two flags cleared for v3.tsa.
    plan = installerArchive();
    arcbuild::Bytes prefix = exeimage::makeInstallerExe("0.9.16", "stub");
    // out must keep this result, since the sealing step below works on the same buffer.
    ok &= arcbuild::build(plan, prefix, out, nullptr, &error) &&
          put(corpus / "archive_fuzz", "appended.exe", out);
    // One that carries a digest, as arcbuild writes them.
    ok &= arcbuild::sealDigest(out, nullptr, &error) &&
          put(corpus / "archive_fuzz", "sealed.exe", out);
    // The inspector reads the same archives.
    for (const char* name : {"plain.tsa", "v3.tsa", "appended.exe", "sealed.exe"}) {
        std::error_code ec;
        fs::create_directories(corpus / "arcinspect_fuzz");
        // With ec, a source that an earlier step failed to write clears ok instead of throwing.
        // Overwriting lets the program run again on an existing corpus.
        fs::copy_file(corpus / "archive_fuzz" / name, corpus / "arcinspect_fuzz" / name,
                      fs::copy_options::overwrite_existing, ec);
        ok &= !ec;
    }

    // Executables.
    exeimage::ExeSpec exe;
    exe.description = exeimage::tamselDescription("0.9.16");
    ok &= put(corpus / "exeprobe_fuzz", "lx.exe", exeimage::buildExe(exe).bytes);
    // Changes to exe add up: le.exe keeps the description set above, and bare.exe keeps the LE
    // signature and osType 4 as well.
    exe.linearSignature = "LE";
    exe.osType = 4;
    ok &= put(corpus / "exeprobe_fuzz", "le.exe", exeimage::buildExe(exe).bytes);
    exe.dosStub = false;
    ok &= put(corpus / "exeprobe_fuzz", "bare.exe", exeimage::buildExe(exe).bytes);
    // A new spec, so dos.exe inherits none of those settings.
    exeimage::ExeSpec dos;
    dos.relocOffset = 28;
    ok &= put(corpus / "exeprobe_fuzz", "dos.exe", exeimage::buildExe(dos).bytes);

    // Descriptions.
    const char* descriptions[] = {"@#Tamsel:0.9.16#@Tamsel installer",
                                  "@#v:1.2.3.4#@ text",
                                  "@#v:-1.x.3#@\ttab",
                                  "@#:1.2#@",
                                  "no markers",
                                  "@#a#@b:c"};
    // Numbers the files in array order, d0 to d5; inserting a description in the middle renames
    // those after it.
    int i = 0;
    for (const char* d : descriptions)
        ok &= put(corpus / "buildlevel_fuzz", "d" + std::to_string(i++), text(d));

    // List operations: a few hand-picked sequences.
    ok &= put(corpus / "lists_fuzz", "ops", {0, 3, 0, 1, 1, 250, 7, 0, 8, 0, 2, 1, 9, 9, 6, 0});

    // put has no way to fill error, so a failed write alone gets the general message.
    if (!ok)
        std::fprintf(stderr, "make_seeds: %s\n",
                     error.empty() ? "cannot write seeds" : error.c_str());
    return ok ? 0 : 1;
}
