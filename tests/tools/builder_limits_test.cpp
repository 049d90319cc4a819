// What arcbuild writes, the reader and the stub take: for builder inputs at each limit and just
// over it, every archive that arcbuild writes opens in the reader, passes arcinspect -t, and,
// when it holds package 30000, is one that the stub unpacks whole (no target path, every file
// written); every input that it refuses is refused before anything is written, naming the
// limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "archive/tsarchive.h"
#include "tests/support/sandbox.h"
#include "tests/tools/bytes.h"
#include "tests/tools/tool_run.h"
#include "tools/arcbuild/checks.h"

namespace fs = std::filesystem;

namespace {

using arcbuild::ArchiveSpec;
using arcbuild::Bytes;
using arcbuild::FileSpec;

FileSpec stored(const std::string& name, const std::string& data = "") {
    FileSpec f;
    f.name = name;
    f.data = arctest::bytesOf(data);
    f.method = arcbuild::METHOD_STORED;
    return f;
}

// Package 30000 with the installer's program, and an application package.
ArchiveSpec base() {
    ArchiveSpec s;
    s.packages.push_back({TSARC_INSTALLER_PACKAGE, "Tamsel", {stored("tamsel.exe", "program")}});
    s.packages.push_back({1, "App", {stored("readme.txt", "text")}});
    return s;
}

// Package 1 (the application) with n files.
void filesInApp(ArchiveSpec& s, std::size_t n) {
    s.packages[1].files.clear();
    for (std::size_t i = 0; i < n; ++i)
        s.packages[1].files.push_back(stored("f" + std::to_string(i)));
}

// The installer package alone, then packages 1 .. n - 1 of one file each.
void packages(ArchiveSpec& s, std::size_t n) {
    s.packages.resize(1);
    for (std::size_t i = 1; i < n; ++i)
        s.packages.push_back({static_cast<std::int16_t>(i), "p", {stored("f")}});
}

using testsupport::sampleLines;

struct LimitCase {
    const char* name;
    std::function<void(ArchiveSpec&)> edit;
    const char* refusal; // part of the refusal; null when the input is accepted
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

// The first refusal, as arcbuild reports it: its checks first, then the builder's own.
std::string refusalOf(const ArchiveSpec& s, Bytes& out) {
    for (const arcbuild::Finding& f : arcbuild::checkRecipe(s, {}))
        if (f.refusal)
            return f.subject + ": " + f.reason;
    std::string error;
    return arcbuild::build(s, {}, out, nullptr, &error) ? "" : error;
}

// Records whether unpack wrote every file it met.
struct Whole {
    int files = 0;
    int failed = 0;
    static std::int32_t callback(std::int16_t mode, std::int16_t value, TSFileHeader*, void* u) {
        Whole& w = *static_cast<Whole*>(u);
        w.files += mode == TSCB_NEXT_FILE;
        w.failed += mode == TSCB_FILE_ERROR && value == 3;
        return mode == TSCB_NEXT_FILE ? TSACT_EXTRACT : TSACT_SKIP;
    }
};

class BuilderLimits : public testsupport::SandboxTest,
                      public ::testing::WithParamInterface<LimitCase> {};

TEST_P(BuilderLimits, WrittenMeansReadableAndRefusedNamesTheLimit) {
    const LimitCase& c = GetParam();
    ArchiveSpec s = base();
    c.edit(s);
    Bytes out = {7};
    const std::string refusal = refusalOf(s, out);
    if (c.refusal) {
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
        EXPECT_EQ(out, Bytes{7}) << "written before it was refused";
        return;
    }
    ASSERT_EQ(refusal, "");
    const fs::path archive =
        sandbox.write("a.tsa", std::vector<unsigned char>(out.begin(), out.end()));
    TSArchive a;
    ASSERT_EQ(a.open(archive.c_str()), TSARC_OK);
    const tooltest::ToolRun t =
        tooltest::runTool(ARCINSPECT_PATH, {"-t", "-q", "a.tsa"}, sandbox.path().string());
    EXPECT_EQ(t.status, 0) << t.out << t.err;
    bool holdsInstaller = false;
    for (BSRoot* item : a.packHeaders)
        holdsInstaller |=
            static_cast<TSPackHeaderLI*>(item)->data->index == TSARC_INSTALLER_PACKAGE;
    if (holdsInstaller) {
        EXPECT_TRUE(tsTargetPathAllowsInstaller(a.header.targetPath));
        const fs::path into = sandbox / "unpacked";
        fs::create_directories(into);
        const fs::path saved = fs::current_path();
        fs::current_path(into);
        Whole w;
        a.setCallback(Whole::callback, &w);
        EXPECT_EQ(a.unpack(TSARC_INSTALLER_PACKAGE), TSARC_OK);
        fs::current_path(saved);
        EXPECT_GT(w.files, 0);
        EXPECT_EQ(w.failed, 0);
    }
    a.close();
}

const std::string NAME_255(255, 'n');

const LimitCase CASES[] = {
    {"FilesInAPackageAtTheLimit", [](ArchiveSpec& s) { filesInApp(s, 32767); }, nullptr},
    {"FilesInAPackageOver", [](ArchiveSpec& s) { filesInApp(s, 32768); }, "32767 files"},
    {"PackageWithoutFiles", [](ArchiveSpec& s) { filesInApp(s, 0); }, "without files"},
    {"PackagesAtTheLimit", [](ArchiveSpec& s) { packages(s, 32767); }, nullptr},
    {"PackagesOver", [](ArchiveSpec& s) { packages(s, 32768); }, "32767 packages"},
    {"ScriptAtTheLimit", [](ArchiveSpec& s) { s.script = sampleLines(32767); }, nullptr},
    {"ScriptOver", [](ArchiveSpec& s) { s.script = sampleLines(32768); }, "32767 bytes"},
    {"ExtendedDataAtTheLimit",
     [](ArchiveSpec& s) { s.extendedData.assign(TSARC_MAX_EXT_DATA_SIZE, 0x5A); }, nullptr},
    {"ExtendedDataOver",
     [](ArchiveSpec& s) { s.extendedData.assign(TSARC_MAX_EXT_DATA_SIZE + 1, 0x5A); },
     "67108864 bytes"},
    {"NameAtTheLimit", [](ArchiveSpec& s) { s.packages[0].files.push_back(stored(NAME_255)); },
     nullptr},
    {"NameOver", [](ArchiveSpec& s) { s.packages[0].files.push_back(stored(NAME_255 + "n")); },
     "255"},
    {"PathAtTheLimit",
     [](ArchiveSpec& s) {
         s.packages.erase(s.packages.begin());
         s.targetPath = "C:\\APP\\";
         s.packages[0].files.push_back(stored(std::string(248, 'p')));
     },
     nullptr},
    {"PathOver",
     [](ArchiveSpec& s) {
         s.packages.erase(s.packages.begin());
         s.targetPath = "C:\\APP\\";
         s.packages[0].files.push_back(stored(std::string(249, 'p')));
     },
     "path longer than 255 bytes with the target path"},
    {"TargetPathWithoutTheInstaller",
     [](ArchiveSpec& s) {
         s.packages.erase(s.packages.begin());
         s.targetPath = "C:\\APPS\\";
     },
     nullptr},
    {"TargetPathWithTheInstaller", [](ArchiveSpec& s) { s.targetPath = "C:\\APPS\\"; },
     "package 30000: the stub takes no installer from an archive with a target path"},
};

INSTANTIATE_TEST_SUITE_P(Inputs, BuilderLimits, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
