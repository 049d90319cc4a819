// The demo installer as the stub starts it: it installs what it can, names every file that
// failed or was skipped, and exits 1 when any did.
#include <gtest/gtest.h>

#include <cstddef>

#include "archive/records.h"
#include "tests/support/sandbox.h"
#include "tests/tools/bytes.h"
#include "tests/tools/tool_run.h"

namespace {

using arcbuild::Bytes;

class DemoInstaller : public testsupport::SandboxTest {
  protected:
    // Builds the archive, lets patch damage the finished bytes, then runs the installer on them.
    // The layout is filled before patch is called, so patch can look up offsets in it. As a plain
    // function pointer, patch takes lambdas without captures.
    tooltest::ToolRun install(const arcbuild::ArchiveSpec& recipe, arcbuild::Layout& layout,
                              void (*patch)(Bytes&, const arcbuild::Layout&)) {
        Bytes b;
        // ASSERT_TRUE cannot be used here, because it returns without a value and this method
        // returns a ToolRun.
        EXPECT_TRUE(arcbuild::build(recipe, {}, b, &layout, nullptr));
        patch(b, layout);
        sandbox.write("a.tsa", std::vector<unsigned char>(b.begin(), b.end()));
        return tooltest::runTool(DEMO_INSTALLER_PATH, {"TAMSEL.EXE", "-I", "a.tsa"},
                                 sandbox.path().string(), {{"DEMO_TARGET", "target"}});
    }
};

// The tests index into this order: packages[1] is the application, with a sound file, the one to
// damage, and a name that climbs out of its directory.
arcbuild::ArchiveSpec recipe() {
    arcbuild::ArchiveSpec r;
    r.packages.push_back({30000, "Tamsel", {{"tamsel.exe", arctest::bytesOf("installer")}}});
    r.packages.push_back({1,
                          "My App",
                          {{"good.txt", arctest::bytesOf("good")},
                           {"bad.txt", arctest::noise(5000, 1)},
                           {"..\\escape.txt", arctest::bytesOf("out")}}});
    return r;
}

TEST_F(DemoInstaller, NamesFailedAndSkippedFilesAndExitsOne) {
    arcbuild::Layout layout;
    const tooltest::ToolRun r = install(recipe(), layout, [](Bytes& b, const arcbuild::Layout& l) {
        // Flips one bit of the stored checksum of bad.txt and leaves its data intact, so the
        // mismatch is the sole damage.
        b[l.packages[1].files[1].header + offsetof(TSFileHeader, crc)] ^= 1;
    });
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("FAILED bad.txt: checksum mismatch\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FAILED ..\\escape.txt: skipped: name has a \"..\" component"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Done"), std::string::npos) << r.out;
    // bad.txt and the escaping name make 2, and their package therefore does not count as whole.
    EXPECT_EQ(r.err, "demo_installer: a.tsa: 2 file(s) failed or skipped; 0 package(s) "
                     "installed whole\n");
    EXPECT_EQ(sandbox.read("target/my-app/good.txt"), "good");
    EXPECT_FALSE(std::filesystem::exists(sandbox / "target/my-app/bad.txt"));
    // The package goes into target/my-app, so following the ".." would have put the file here.
    EXPECT_FALSE(std::filesystem::exists(sandbox / "target/escape.txt"));
}

TEST_F(DemoInstaller, SoundArchiveEndsWithDone) {
    arcbuild::ArchiveSpec r = recipe();
    // Drops the escaping name, leaving two sound files.
    r.packages[1].files.resize(2);
    arcbuild::Layout layout;
    const tooltest::ToolRun run = install(r, layout, [](Bytes&, const arcbuild::Layout&) {});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The count is 1 although the archive holds two packages: the one with index 30000 is not
    // counted.
    EXPECT_NE(run.out.find("Done: 1 package(s) installed.\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
}

} // namespace
