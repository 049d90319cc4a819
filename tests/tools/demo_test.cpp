// The demo installer as the stub starts it: it installs what it can, names every file that
// failed or was skipped, and exits 1 when any did.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>

#include "archive/records.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"
#include "tests/tools/bytes.h"
#include "tests/tools/tool_run.h"

namespace {

using arcbuild::Bytes;

class DemoInstaller : public testsupport::SandboxTest {
  protected:
    // Builds the recipe in memory, lets patch alter the finished bytes, and only then writes a.tsa
    // and runs the installer on it. build() fills layout with the offsets patch needs, so damage
    // can be aimed at one field of one file.
    tooltest::ToolRun install(const arcbuild::ArchiveSpec& recipe, arcbuild::Layout& layout,
                              void (*patch)(Bytes&, const arcbuild::Layout&)) {
        Bytes b;
        // An ASSERT_ macro returns without a value and so cannot be used in a function that
        // returns a ToolRun.
        EXPECT_TRUE(arcbuild::build(recipe, {}, b, &layout, nullptr));
        patch(b, layout);
        sandbox.write("a.tsa", std::vector<unsigned char>(b.begin(), b.end()));
        return tooltest::runTool(DEMO_INSTALLER_PATH, {"TAMSEL.EXE", "-I", "a.tsa"},
                                 sandbox.path().string(), {{"DEMO_TARGET", "target"}});
    }
};

// The tests rely on this order: packages[1] holds good.txt, bad.txt and the escaping name at 0, 1
// and 2, and a resize() of its files drops the troublesome ones from the end. Package 30000 is the
// installer's own and does not count among the installed packages.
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
        // Flips one bit of the stored checksum of bad.txt and leaves its data alone, so the file
        // still unpacks and only the comparison fails.
        b[l.packages[1].files[1].header + offsetof(TSFileHeader, crc)] ^= 1;
    });
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("FAILED bad.txt: checksum mismatch\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FAILED ..\\escape.txt: skipped: name has a \"..\" component"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Done"), std::string::npos) << r.out;
    // The 2 is one failed file plus one skipped file. My App is incomplete because of them, which
    // leaves 0 packages installed whole.
    EXPECT_EQ(r.err, "demo_installer: a.tsa: 2 file(s) failed or skipped; 0 package(s) "
                     "installed whole\n");
    // A failure does not stop the run: good.txt is installed all the same, in a directory named
    // after the package in lower case with a hyphen for the space.
    EXPECT_EQ(sandbox.read("target/my-app/good.txt"), "good");
    EXPECT_FALSE(std::filesystem::exists(sandbox / "target/my-app/bad.txt"));
    // This is where "..\\escape.txt" would land if its ".." were followed up from target/my-app.
    EXPECT_FALSE(std::filesystem::exists(sandbox / "target/escape.txt"));
}

// The closing listing names what this run installed, with its sizes, below the target.
TEST_F(DemoInstaller, SoundArchiveListsWhatItInstalledAndEndsWithDone) {
    arcbuild::ArchiveSpec r = recipe();
    // Drops the escaping name, and with no patch applied bad.txt is sound in spite of its name.
    // Renaming it with a backslash checks that a stored path becomes a subdirectory.
    r.packages[1].files.resize(2);
    r.packages[1].files[1].name = "doc\\bad.txt";
    arcbuild::Layout layout;
    const tooltest::ToolRun run = install(r, layout, [](Bytes&, const arcbuild::Layout&) {});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The listing is expected in path order, doc/bad.txt before good.txt, although the recipe has
    // them the other way round. The target is shown as a full path even though DEMO_TARGET is
    // relative, and tamsel.exe does not appear.
    const std::string listing = "Installed into " + (sandbox / "target").string() +
                                ":\n"
                                "  my-app/doc/bad.txt                 5000 bytes\n"
                                "  my-app/good.txt                       4 bytes\n"
                                "Done: 1 package(s) installed.\n";
    EXPECT_NE(run.out.find(listing), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(sandbox.read("target/my-app/doc/bad.txt").size(), 5000u);
}

// DEMO_TARGET may be a link of the user's own or root's, which is followed; another user's is
// refused before anything is made. A link at a package's directory, in whatever case, is never
// followed.
struct TargetLink {
    const char* name;
    const char* link; // below the sandbox, to "elsewhere"
    const char* target;
    // When set, the link is given to user and group 65534 before the run, which takes root.
    bool othersLink;
    const char* err; // "" when the install goes through
};

void PrintTo(const TargetLink& c, std::ostream* os) {
    *os << c.name;
}

class DemoInstallerLinks : public DemoInstaller,
                           public ::testing::WithParamInterface<TargetLink> {};

TEST_P(DemoInstallerLinks, AreFollowedOnlyAtTheTargetAndOnlyWhenTheUsers) {
    const TargetLink& c = GetParam();
    // Only the rows with another user's link are skipped without root; OwnTarget and
    // PackageDirectory run for everyone.
    if (c.othersLink && geteuid() != 0)
        GTEST_SKIP() << "needs root to plant another user's link";
    arcbuild::ArchiveSpec r = recipe();
    // Keeps only good.txt, so that the exit status depends on the link and not on a bad file.
    r.packages[1].files.resize(1);
    Bytes b;
    ASSERT_TRUE(arcbuild::build(r, {}, b, nullptr, nullptr));
    sandbox.write("a.tsa", std::vector<unsigned char>(b.begin(), b.end()));
    std::filesystem::create_directories(sandbox / "elsewhere");
    // The link's parent has to exist before the link can be made: for target/my-app this creates
    // target as a real directory.
    std::filesystem::create_directories((sandbox / c.link).parent_path());
    // The link is relative to its own directory: "elsewhere" for a link at target, "../elsewhere"
    // for one at target/my-app.
    std::filesystem::create_symlink(
        std::filesystem::relative(sandbox / "elsewhere", (sandbox / c.link).parent_path()),
        sandbox / c.link);
    if (c.othersLink) {
        // lchown changes the link itself; chown would follow it and change the owner of elsewhere
        // instead.
        ASSERT_EQ(lchown((sandbox / c.link).c_str(), 65534, 65534), 0);
    }
    const tooltest::ToolRun run =
        tooltest::runTool(DEMO_INSTALLER_PATH, {"TAMSEL.EXE", "-I", "a.tsa"},
                          sandbox.path().string(), {{"DEMO_TARGET", c.target}});
    if (*c.err == '\0') {
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(sandbox.read("elsewhere/my-app/good.txt"), "good");
        return;
    }
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // The two streams are joined because the expected text may be on either, depending on whether
    // the target or a package's directory is refused.
    EXPECT_NE((run.out + run.err).find(c.err), std::string::npos) << run.out << run.err;
    // An empty directory shows that nothing was written through the link before the refusal.
    EXPECT_TRUE(std::filesystem::is_empty(sandbox / "elsewhere"));
}

// The PackageDirectory row uses the user's own link and is refused all the same, while OwnTarget
// is followed. In PackageDirectoryUpper the link on disk is MY-APP but the message says my-app, so
// the lookup must ignore case.
INSTANTIATE_TEST_SUITE_P(
    Planted, DemoInstallerLinks,
    ::testing::Values(TargetLink{"OwnTarget", "target", "target", false, ""},
                      TargetLink{
                          "OthersTarget", "target", "target", true,
                          "demo_installer: target: is or leads through a symbolic link of another "
                          "user, and such links are not followed\n"},
                      TargetLink{"OthersOnTheWay", "via", "via/target", true,
                                 "demo_installer: via/target: is or leads through a symbolic link"},
                      TargetLink{"PackageDirectory", "target/my-app", "target", false,
                                 "target/my-app: is a symbolic link, and links are not followed"},
                      TargetLink{"PackageDirectoryUpper", "target/MY-APP", "target", true,
                                 "target/my-app: is a symbolic link, and links are not followed"}),
    [](const auto& info) { return std::string(info.param.name); });

// The manual page's example, pasted as it stands into a directory that holds a package built
// on the stub (the installed loader's path taken for the one of this build), installs it.
TEST_F(DemoInstaller, ManualExampleRunsAsPasted) {
    std::ifstream page(std::string(MAN_DIR) + "/demo_installer.1.scd");
    ASSERT_TRUE(page) << MAN_DIR;
    std::string line, commands;
    bool inExamples = false, inBlock = false;
    while (std::getline(page, line)) {
        // A line starting with "# " switches the section on or off, while "## " does not match and
        // leaves it as it is. This test comes before the fence test, so it applies inside a block
        // too. The lines of all blocks under EXAMPLES are joined into one script.
        if (line.rfind("# ", 0) == 0)
            inExamples = line == "# EXAMPLES";
        else if (inExamples && line == "```")
            inBlock = !inBlock;
        else if (inBlock)
            commands += line + "\n";
    }
    // Guards against a renamed heading or changed fences, since an empty script would otherwise
    // run and prove nothing.
    ASSERT_FALSE(commands.empty());
    // scdoc's escape of a backslash, and the loader where the package installs it.
    for (std::size_t at; (at = commands.find("\\\\")) != std::string::npos;)
        commands.replace(at, 2, "\\");
    const std::string installed = "/usr/libexec/os2stub/demo_installer";
    const std::size_t loader = commands.find(installed);
    // If the page no longer names this path, the test stops here and does not run an installed
    // loader in place of the built one.
    ASSERT_NE(loader, std::string::npos) << commands;
    commands.replace(loader, installed.size(), DEMO_INSTALLER_PATH);

    for (const char* f : {"tsartl.dll", "tamsel.hlp", "tamsel.tmf"})
        sandbox.write(std::string("installer/") + f, f);
    // The installer program must be in place before arcbuild runs, because the whole installer
    // directory is packed as package 30000.
    const tooltest::ToolRun made =
        tooltest::runTool(MKEXE_PATH, {"installer/tamsel.exe", "0.9.16"}, sandbox.path().string());
    ASSERT_EQ(made.status, 0) << made.err;
    sandbox.write("app/doc/readme.txt", "Hello");
    const tooltest::ToolRun built =
        tooltest::runTool(ARCBUILD_PATH,
                          {"setup.exe", "--prefix", OS2STUB_PATH, "--package", "30000", "Tamsel",
                           "installer", "--package", "1", "MyApp", "app"},
                          sandbox.path().string());
    ASSERT_EQ(built.status, 0) << built.err;

    testsupport::ChildSpec launch;
    // With -e the script ends at the first command that fails, so an early error is not hidden by
    // a later success.
    launch.argv = {"bash", "-e", "-c", commands};
    launch.cwd = sandbox.path();
    launch.env = {"DISPLAY", "OS2STUB_NO_X11=1"};
    const testsupport::ChildRun r = testsupport::runChild(launch);
    EXPECT_EQ(r.end.exitStatus(), 0) << commands << r.out << r.err;
    EXPECT_NE(r.out.find("Done: 1 package(s) installed."), std::string::npos) << r.out << r.err;
    // No DEMO_TARGET is set here, so the directory "installed" has to come from the page's own
    // commands. MyApp has no space and becomes myapp.
    EXPECT_EQ(sandbox.read("installed/myapp/doc/readme.txt"), "Hello");
}

} // namespace
