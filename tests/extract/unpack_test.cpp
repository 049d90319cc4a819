// unpack and walkFileHeaders: the package search, the callback protocol, directories, time
// stamps, status codes and the archive's position afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/rtfile.h"
#include "tests/doubles/rtfault.h"
#include "tests/extract/fixture.h"

namespace fs = std::filesystem;
using namespace extract;

namespace {

constexpr std::int32_t T1 = 1000000000; // 2001-09-09
constexpr std::int32_t T2 = 1234567890;

// The result has to be returned, so the check is an EXPECT: an ASSERT works only in a function
// that returns void. When stat fails, the path is printed and the test goes on with whatever the
// struct then holds.
struct stat statOf(const fs::path& p) {
    struct stat st = {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st;
}

// Three files: stored at the top, compressed in a subdirectory, stored two levels down.
arcbuild::ArchiveSpec threeFiles() {
    // The order is the archive order: the callback tests expect the names in it, and b.header(i)
    // and b.data(i) count files the same way, so index 1 is tool.exe. A new or moved entry changes
    // the expected events, positions and seek counts of many tests below.
    return onePackage({storedFile("readme.txt", text(100), T1),
                       bzip2File("bin\\tool.exe", noise(30000), T2),
                       storedFile("bin\\lib\\x.dll", text(5000), T1)});
}

class ExtractUnpack : public ExtractTest {};

TEST_F(ExtractUnpack, WritesEveryFileWithDirectoriesAndTimes) {
    const arcbuild::ArchiveSpec recipe = threeFiles();
    writeArchive(build(recipe).bytes);
    Opened r(archivePath());
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.archive.unpack(TSARC_INSTALLER_PACKAGE), 0);
    // The listing is sorted and marks directories with a slash, so it says nothing about the order
    // of writing: readme.txt is extracted first and stands last.
    EXPECT_EQ(outListing(), (std::vector<std::string>{"bin/", "bin/lib/", "bin/lib/x.dll",
                                                      "bin/tool.exe", "readme.txt"}));
    for (const arcbuild::FileSpec& f : recipe.packages[0].files) {
        // Archive names carry backslashes. They are turned into slashes to find the file on the
        // host, so bin\lib\x.dll is looked up as bin/lib/x.dll.
        std::string rel = f.name;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        const struct stat st = statOf(out() / rel); // before reading moves the access time
        EXPECT_EQ(st.st_mtime, f.fileTime) << rel;
        EXPECT_EQ(st.st_atime, f.fileTime) << rel;
        EXPECT_EQ(readOut(rel), str(f.data)) << rel;
    }
    EXPECT_EQ(r.archive.outputHandle, 0);
}

TEST_F(ExtractUnpack, TargetPathIsPutInFrontOfEveryName) {
    arcbuild::ArchiveSpec recipe = threeFiles();
    // The prefix brings its own separator. Together with bin\lib\x.dll it gives
    // inst\bin\lib\x.dll, so inst has to be created as one more directory level, even for
    // readme.txt.
    recipe.targetPath = "inst\\";
    writeArchive(build(recipe).bytes);
    Opened r(archivePath());
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.archive.unpack(TSARC_INSTALLER_PACKAGE), 0);
    EXPECT_EQ(readOut("inst/bin/lib/x.dll"), str(text(5000)));
    EXPECT_EQ(readOut("inst/readme.txt"), str(text(100)));
}

TEST_F(ExtractUnpack, UnknownPackageTouchesNothing) {
    writeArchive(build(threeFiles()).bytes);
    Opened r(archivePath());
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.archive.unpack(7), TSARC_NO_SUCH_PACKAGE);
    EXPECT_TRUE(outListing().empty());
    TSArchive empty; // never opened: no package headers
    EXPECT_EQ(empty.unpack(TSARC_INSTALLER_PACKAGE), TSARC_NO_SUCH_PACKAGE);
}

TEST_F(ExtractUnpack, CancelOnTheFirstFileCreatesNothing) {
    writeArchive(build(threeFiles()).bytes);
    Opened r(archivePath());
    Recorder rec;
    // Cancel ends the whole run, not just this file: the other two headers raise no event. It
    // still counts as success, so unpack returns 0.
    rec.next = [](const TSFileHeader&) { return TSACT_CANCEL; };
    rec.attach(r.archive);
    EXPECT_EQ(r.archive.unpack(TSARC_INSTALLER_PACKAGE), 0);
    EXPECT_EQ(rec.events, (std::vector<Event>{{TSCB_NEXT_FILE, 0, "readme.txt"}}));
    EXPECT_TRUE(outListing().empty());
}

// Skip, and every answer outside the protocol, passes over the data: each header is visited,
// nothing is made, and the archive ends behind the last file's data.
class ExtractSkipAnswer : public ExtractTest, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(ExtractSkipAnswer, PassesOverEveryFile) {
    const Built b = build(threeFiles());
    writeArchive(b.bytes);
    Opened r(archivePath());
    Recorder rec;
    const std::int32_t answer = GetParam();
    rec.next = [answer](const TSFileHeader&) { return answer; };
    rec.attach(r.archive);
    EXPECT_EQ(r.archive.unpack(TSARC_INSTALLER_PACKAGE), 0);
    EXPECT_EQ(rec.events, (std::vector<Event>{{TSCB_NEXT_FILE, 0, "readme.txt"},
                                              {TSCB_NEXT_FILE, 0, "bin\\tool.exe"},
                                              {TSCB_NEXT_FILE, 0, "bin\\lib\\x.dll"}}));
    EXPECT_TRUE(outListing().empty());
    // Even the last file's data has to be passed over, although no header of this package follows
    // it. The expected position is the start of the third file's data plus its compressed size.
    EXPECT_EQ(rtTell(r.archive.archiveHandle), b.data(2) + b.layout.packages[0].files[2].compSize);
}

// TSACT_RETRY has a meaning only as the answer to a failure. Given to the question about the next
// file, it acts like a skip, just as the numbers outside the protocol do.
INSTANTIATE_TEST_SUITE_P(Answers, ExtractSkipAnswer,
                         ::testing::Values(TSACT_SKIP, 0, TSACT_RETRY, 3, 99, -1));

TEST_F(ExtractUnpack, CallbackSequenceOfAnExtractedPackage) {
    writeArchive(build(threeFiles()).bytes);
    Opened r(archivePath());
    Recorder rec;
    // No next handler is set here, and the Recorder's own answer lets each file be extracted. Its
    // reports() leaves out the progress events, which progress() returns by file name.
    rec.attach(r.archive);
    EXPECT_EQ(r.archive.unpack(TSARC_INSTALLER_PACKAGE), 0);
    EXPECT_EQ(rec.reports(), (std::vector<Event>{{TSCB_NEXT_FILE, 0, "readme.txt"},
                                                 {TSCB_NEXT_FILE, 0, "bin\\tool.exe"},
                                                 {TSCB_NEXT_FILE, 0, "bin\\lib\\x.dll"}}));
    EXPECT_EQ(rec.progress("readme.txt"), (std::vector<int>{0, 100}));
    // Noise does not compress: two input chunks, each reported before it is decompressed.
    EXPECT_EQ(rec.progress("bin\\tool.exe").size(), 2u);
    EXPECT_EQ(rec.progress("bin\\tool.exe").front(), 0);
}

TEST_F(ExtractUnpack, ExistingFileIsRewrittenAndStamped) {
    // The old content is longer than the new one on purpose. If the file were overwritten without
    // being cut, 19900 of the 20000 old bytes would remain behind the 100 new ones.
    sandbox.write("out/readme.txt", std::string(20000, 'o'));
    writeArchive(build(threeFiles()).bytes);
    Opened r(archivePath());
    EXPECT_EQ(r.archive.unpack(TSARC_INSTALLER_PACKAGE), 0);
    EXPECT_EQ(readOut("readme.txt"), str(text(100)));
    EXPECT_EQ(statOf(out() / "readme.txt").st_mtime, T1);
}

TEST_F(ExtractUnpack, TwiceGivesTheSameResult) {
    writeArchive(build(threeFiles()).bytes);
    Opened r(archivePath());
    EXPECT_EQ(r.archive.unpack(TSARC_INSTALLER_PACKAGE), 0);
    const std::vector<std::string> first = outListing();
    // Only one file is removed, so the second run has to create tool.exe again and also cope with
    // files and directories that exist. It uses the same open archive, whose position the first
    // run has moved, and so must find the first header again.
    fs::remove(out() / "bin" / "tool.exe");
    EXPECT_EQ(r.archive.unpack(TSARC_INSTALLER_PACKAGE), 0);
    EXPECT_EQ(outListing(), first);
    EXPECT_EQ(readOut("bin/tool.exe"), str(noise(30000)));
}

TEST_F(ExtractUnpack, FailedOpenWithoutCallbackPassesTheFileOver) {
    fs::create_directories(out() / "readme.txt"); // a directory cannot be opened as the file
    writeArchive(build(threeFiles()).bytes);
    Opened r(archivePath());
    // Without a callback nobody can answer the failure, and unpack still returns 0. The two later
    // files come out whole only if the data of readme.txt is passed over exactly.
    EXPECT_EQ(r.archive.unpack(TSARC_INSTALLER_PACKAGE), 0);
    EXPECT_TRUE(fs::is_directory(out() / "readme.txt"));
    EXPECT_EQ(readOut("bin/tool.exe"), str(noise(30000)));
    EXPECT_EQ(readOut("bin/lib/x.dll"), str(text(5000)));
}

TEST_F(ExtractUnpack, RetryAfterFailedOpenWritesTheWholeFile) {
    fs::create_directories(out() / "bin" / "tool.exe");
    writeArchive(build(threeFiles()).bytes);
    Opened r(archivePath());
    Recorder rec;
    int retries = 0;
    // The handler removes the empty directory before it answers, so the second attempt can open
    // the file. The counter proves that one retry was enough.
    rec.failed = [&](const TSFileHeader&) {
        fs::remove(out() / "bin" / "tool.exe"); // the obstacle goes away
        ++retries;
        return TSACT_RETRY;
    };
    rec.attach(r.archive);
    EXPECT_EQ(r.archive.unpack(TSARC_INSTALLER_PACKAGE), 0);
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(rec.causes, (std::vector<TSDecodeResult>{outcome(TSOutcome::OPEN_FAILED)}));
    EXPECT_EQ(readOut("bin/tool.exe"), str(noise(30000)));
    EXPECT_EQ(statOf(out() / "bin" / "tool.exe").st_mtime, T2);
    EXPECT_EQ(readOut("bin/lib/x.dll"), str(text(5000)));
}

// A failure halfway through the data: the retry starts again at the data's first byte.
TEST_F(ExtractUnpack, RetryAfterFailedWriteStartsAtTheFirstDataByte) {
    // The data must be longer than one chunk: the fault below then strikes when part of the file
    // is already written, and a retry that went on from there would give a wrong file.
    const Bytes big = noise(60000);
    writeArchive(
        build(onePackage({storedFile("big.bin", big), storedFile("next", text(10))})).bytes);
    Opened r(archivePath());
    Recorder rec;
    rec.failed = [](const TSFileHeader&) { return TSACT_RETRY; };
    rec.attach(r.archive);
    rtInjectFault(RT_FAULT_WRITE, 2, RT_FAULT_SHORT); // the second chunk of the first attempt
    EXPECT_EQ(r.archive.unpack(TSARC_INSTALLER_PACKAGE), 0);
    rtClearFaults();
    // One failed attempt gives two TSCB_FILE_ERROR events, with the values 1 and 3, but a single
    // cause. The retry does not ask about big.bin again: its TSCB_NEXT_FILE appears once.
    EXPECT_EQ(rec.reports(), (std::vector<Event>{{TSCB_NEXT_FILE, 0, "big.bin"},
                                                 {TSCB_FILE_ERROR, 1, "big.bin"},
                                                 {TSCB_FILE_ERROR, 3, "big.bin"},
                                                 {TSCB_NEXT_FILE, 0, "next"}}));
    EXPECT_EQ(rec.causes, (std::vector<TSDecodeResult>{outcome(TSOutcome::SHORT_WRITE)}));
    EXPECT_EQ(readOut("big.bin"), str(big));
    EXPECT_EQ(readOut("next"), str(text(10)));
}

TEST_F(ExtractUnpack, UnknownMethodLeavesTheEmptyFile) {
    Built b = build(onePackage({storedFile("first", text(10)), storedFile("second", text(10)),
                                storedFile("third", text(10))}));
    // The field is patched in the finished bytes, so all sizes and offsets stay as built and only
    // the method of the second file is wrong.
    arcbuild::put16(b.bytes, b.header(1) + offsetof(TSFileHeader, method), 2);
    writeArchive(b.bytes);
    Opened r(archivePath());
    EXPECT_EQ(r.archive.unpack(TSARC_INSTALLER_PACKAGE), TSARC_UNKNOWN_METHOD);
    // The output file is created before the method is looked at, which is why second exists with
    // no content. The error ends the run, so third is never made.
    EXPECT_EQ(outListing(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(readOut("second"), "");
    EXPECT_EQ(r.archive.outputHandle, 0);
}

TEST_F(ExtractUnpack, WrongMagicInSecondHeader) {
    Built b = build(onePackage({storedFile("first", text(10)), storedFile("second", text(10))}));
    arcbuild::put16(b.bytes, b.header(1), 0xF013);
    writeArchive(b.bytes);
    Opened r(archivePath());
    ASSERT_EQ(r.status, 0);
    Recorder rec;
    rec.attach(r.archive);
    EXPECT_EQ(r.archive.unpack(TSARC_INSTALLER_PACKAGE), TSARC_BAD_DATA);
    // The magic is checked before the callback is asked about the file, so second gets an error
    // code and no TSCB_NEXT_FILE. The report can still name it, since the rest of the header is
    // intact.
    EXPECT_EQ(rec.reports(),
              (std::vector<Event>{{TSCB_NEXT_FILE, 0, "first"},
                                  {TSCB_ERROR_CODE, TSERR_BAD_FILE_MAGIC, "second"}}));
    EXPECT_EQ(outListing(), (std::vector<std::string>{"first"}));
}

// A negative compSize is a damaged header: nothing is asked, read or written for it.
TEST_F(ExtractUnpack, NegativeCompSizeIsBadData) {
    Built b = build(onePackage({storedFile("first", text(10)), storedFile("second", text(10))}));
    // Read as a signed 32-bit number, 0xFFFFFFF0 is -16. Unlike a wrong magic, this damage is
    // reported through the return value alone: the callback hears nothing about second.
    arcbuild::put32(b.bytes, b.header(1) + offsetof(TSFileHeader, compSize), 0xFFFFFFF0u);
    writeArchive(b.bytes);
    Opened r(archivePath());
    Recorder rec;
    rec.attach(r.archive);
    EXPECT_EQ(r.archive.unpack(TSARC_INSTALLER_PACKAGE), TSARC_BAD_DATA);
    EXPECT_EQ(rec.reports(), (std::vector<Event>{{TSCB_NEXT_FILE, 0, "first"}}));
    EXPECT_EQ(outListing(), (std::vector<std::string>{"first"}));
}

TEST_F(ExtractUnpack, HeaderBeyondTheEndIsReadFailure) {
    Built b = build(onePackage({storedFile("first", text(10))}));
    b.bytes.resize(b.data(0) + 10); // no trailing copy: the file ends behind the data
    writeArchive(b.bytes);
    Opened r(archivePath());
    ASSERT_EQ(r.status, 0);
    // This changes the header held in memory, not the archive on disk; unpack takes its number of
    // files from there. The file extracted before the failing read stays in place.
    TSPackHeader& pack = *static_cast<TSPackHeaderLI*>(*r.archive.packHeaders.begin())->data;
    pack.fileCount = 2; // a second header that is not there
    EXPECT_EQ(r.archive.unpack(TSARC_INSTALLER_PACKAGE), TSARC_READ_FAILED);
    EXPECT_EQ(readOut("first"), str(text(10)));
}

TEST_F(ExtractUnpack, PositioningFailures) {
    writeArchive(build(threeFiles()).bytes);
    Opened r(archivePath());
    rtInjectFault(RT_FAULT_SEEK, 1, RT_FAULT_FAIL); // to the first header
    EXPECT_EQ(r.archive.unpack(TSARC_INSTALLER_PACKAGE), TSARC_SEEK_FAILED);
    EXPECT_TRUE(outListing().empty());
    Recorder rec;
    // Skipping keeps the seeks countable: the first goes to the first header, the second passes
    // over the data of tool.exe. Both files have been asked about by then, hence two events.
    rec.next = [](const TSFileHeader&) { return TSACT_SKIP; };
    rec.attach(r.archive);
    // Behind the second file's data: the next header after the first small file lies within
    // what was read ahead, so passing over the first file costs no seek.
    rtInjectFault(RT_FAULT_SEEK, 2, RT_FAULT_FAIL);
    EXPECT_EQ(r.archive.unpack(TSARC_INSTALLER_PACKAGE), TSARC_SEEK_FAILED);
    rtClearFaults();
    EXPECT_EQ(rec.events.size(), 2u);
}

TEST_F(ExtractUnpack, OneFilePackageLeavesTheArchiveBehindItsData) {
    // With a single file no later header forces a seek, so the position shows whether reading the
    // compressed data itself ends exactly compSize bytes behind its start.
    const Built b = build(onePackage({bzip2File("only", text(50000))}));
    writeArchive(b.bytes);
    Opened r(archivePath());
    EXPECT_EQ(r.archive.unpack(TSARC_INSTALLER_PACKAGE), 0);
    EXPECT_EQ(rtTell(r.archive.archiveHandle), b.data(0) + b.layout.packages[0].files[0].compSize);
}

TEST_F(ExtractUnpack, MakeDirectoriesCreatesEveryLevel) {
    // No archive is opened, as making directories needs only the path. The part behind the last
    // separator is taken as the file name and not created, so plain.txt makes nothing.
    TSArchive a;
    a.makeDirectories("a\\b\\c\\f.txt");
    a.makeDirectories("x/y/f.txt");
    a.makeDirectories("plain.txt");
    EXPECT_EQ(outListing(), (std::vector<std::string>{"a/", "a/b/", "a/b/c/", "x/", "x/y/"}));
}

// The name is copied into a std::string, so the collected names do not depend on the header after
// the callback returns. The user pointer must be a vector of strings.
void collectName(TSFileHeader* h, void* user) {
    static_cast<std::vector<std::string>*>(user)->push_back(h->name);
}

TEST_F(ExtractUnpack, WalkFileHeadersVisitsEachHeader) {
    Built b = build(threeFiles());
    writeArchive(b.bytes);
    Opened r(archivePath());
    TSPackHeader* pack = static_cast<TSPackHeaderLI*>(*r.archive.packHeaders.begin())->data;
    std::vector<std::string> names;
    // The return value is the number of headers visited. The walk moves the archive position just
    // as a run of skips does, but writes no files.
    EXPECT_EQ(r.archive.walkFileHeaders(pack, collectName, &names), 3);
    EXPECT_EQ(names, (std::vector<std::string>{"readme.txt", "bin\\tool.exe", "bin\\lib\\x.dll"}));
    EXPECT_EQ(rtTell(r.archive.archiveHandle), b.data(2) + b.layout.packages[0].files[2].compSize);
    EXPECT_EQ(r.archive.walkFileHeaders(nullptr, collectName, &names), 0);
    EXPECT_TRUE(outListing().empty());
}

TEST_F(ExtractUnpack, WalkFileHeadersStopsAtABadHeader) {
    Built b = build(threeFiles());
    arcbuild::put16(b.bytes, b.header(2), 0);
    writeArchive(b.bytes);
    Opened r(archivePath());
    TSPackHeader* pack = static_cast<TSPackHeaderLI*>(*r.archive.packHeaders.begin())->data;
    std::vector<std::string> names;
    // The result is -1, not the number visited so far. The two good headers have already reached
    // the callback; the bad one does not.
    EXPECT_EQ(r.archive.walkFileHeaders(pack, collectName, &names), -1);
    EXPECT_EQ(names.size(), 2u);
}

} // namespace
