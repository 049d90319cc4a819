// What open reads behind the header: script, extended data, package table and catalogue, for
// sound archives (round trips through the builder) and for damaged and hostile ones.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "archive/digest.h"
#include "platform/rtfile.h"
#include "tests/archive/allocfail.h"
#include "tests/archive/fixture.h"
#include "tests/doubles/rtfault.h"
#include "tools/arcbuild/seal.h"

namespace {

using arcbuild::Bytes;
using fixture::Built;

// Every header copy of the archive gets the same patch.
void patchHeader16(Built& b, std::uint32_t offset, std::uint16_t v) {
    // Offsets count from the header's first byte, so behind a prefix of 3000 bytes SCRIPT_SIZE is
    // patched at 3000 + 524 in the file's bytes.
    arcbuild::put16(b.bytes, b.layout.archiveOffset + offset, v);
    // A trailingHeader of 0 stands for an archive without the second copy. Otherwise it is already
    // a position in the whole file, so archiveOffset is not added to it.
    if (b.layout.trailingHeader)
        arcbuild::put16(b.bytes, b.layout.trailingHeader + offset, v);
}
// Writes four bytes where patchHeader16 writes two. The two are not interchangeable: a 32-bit
// write to one of the neighbouring 16-bit sizes would also overwrite the field behind it.
void patchHeader32(Built& b, std::uint32_t offset, std::uint32_t v) {
    arcbuild::put32(b.bytes, b.layout.archiveOffset + offset, v);
    if (b.layout.trailingHeader)
        arcbuild::put32(b.bytes, b.layout.trailingHeader + offset, v);
}
// Byte offsets inside the archive header. The first three fields are 16 bits wide and lie two
// bytes apart; EXT_DATA_SIZE is patched as 32 bits.
constexpr std::uint32_t PACKAGE_COUNT = 522, SCRIPT_SIZE = 524, COMP_SCRIPT_SIZE = 526,
                        EXT_DATA_SIZE = 528;

// Takes the text up to its terminator, with width as the bound for a field that is filled to its
// last byte. Bytes behind the terminator do not count, which
// LeftoverBytesBehindTerminatorsAreIgnored relies on.
std::string field(const char* text, std::size_t width) {
    return std::string(text, tsFieldLength(text, width));
}

// The reader's catalogue against the recipe and layout it was built from.
void expectCatalogue(TSArchive& a, const arcbuild::ArchiveSpec& recipe,
                     const arcbuild::Layout& layout) {
    EXPECT_EQ(field(a.header.targetPath, 256), recipe.targetPath);
    EXPECT_EQ(field(a.header.infoText1, 64), recipe.infoText1);
    EXPECT_EQ(field(a.header.infoText2, 64), recipe.infoText2);
    EXPECT_EQ(field(a.header.infoText3, 128), recipe.infoText3);
    EXPECT_EQ(a.header.infoWord1, recipe.infoWord1);
    EXPECT_EQ(a.header.infoWord2, recipe.infoWord2);
    // The loop below uses i to index recipe.packages, so a longer list would run past the vector.
    // The assertion leaves only this helper; the calling test goes on.
    ASSERT_EQ(a.packHeaders.count(), static_cast<std::int32_t>(recipe.packages.size()));
    std::size_t i = 0;
    // Pairs of file name and package index, gathered from the recipe and from the reader and
    // compared as a whole at the end.
    std::vector<std::pair<std::string, std::int16_t>> expectedFiles, files;
    for (BSListIterator it = a.packHeaders.begin(), end = a.packHeaders.end(); it != end;
         ++it, ++i) {
        // The cast on the next line is unchecked, so the item's class has to be established first.
        ASSERT_TRUE((*it)->isA(&tsPackHeaderLIClass));
        const TSPackHeader& p = *static_cast<TSPackHeaderLI*>(*it)->data;
        const arcbuild::PackageSpec& ps = recipe.packages[i];
        EXPECT_EQ(p.index, ps.index);
        EXPECT_EQ(p.fileCount, static_cast<std::int16_t>(ps.files.size()));
        // Layout positions index the whole file, prefix included, and the reader's position is
        // expected to be the same number. The comparison needs at least one file in each package
        // of the recipe.
        EXPECT_EQ(static_cast<std::uint32_t>(p.firstFileHeader.get()),
                  layout.packages[i].files[0].header);
        EXPECT_EQ(field(p.name, 32), ps.name);
        for (const arcbuild::FileSpec& f : ps.files)
            expectedFiles.emplace_back(f.name, ps.index);
    }
    // The reader keeps the files of all packages in one flat list, so the order tested here is
    // package by package, and within a package the recipe's order.
    for (BSListIterator it = a.files.begin(), end = a.files.end(); it != end; ++it) {
        ASSERT_TRUE((*it)->isA(&tsFileLIClass));
        const TSFile& f = *static_cast<TSFileLI*>(*it)->data;
        EXPECT_EQ(f.extra, nullptr);
        files.emplace_back(f.name, f.package);
    }
    // Comparing the vectors checks number, order, names and package indexes at once, so the file
    // list needs no count check of its own.
    EXPECT_EQ(files, expectedFiles);
}

// One shape of archive: prefix is the number of filler bytes in front of it, and the flags switch
// its optional parts on or off.
struct RoundTripCase {
    const char* name;
    std::size_t prefix;
    bool trailingCopy, extHeader, script, extData;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name with a
// failure, instead of the bytes of the struct.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

class ArchiveOpenRoundTrip : public testsupport::SandboxTest,
                             public ::testing::WithParamInterface<RoundTripCase> {};

// Builds an archive from the recipe, opens it from disk and compares what the reader found with
// the recipe and the layout that the builder reported.
TEST_P(ArchiveOpenRoundTrip, CatalogueMatchesTheBuiltArchive) {
    const RoundTripCase& c = GetParam();
    arcbuild::ArchiveSpec recipe = fixture::sampleRecipe();
    recipe.trailingCopy = c.trailingCopy;
    recipe.extHeader = c.extHeader;
    // An empty script in the recipe means an archive without one, for which the reader must leave
    // a null pointer rather than an empty text. Extended data follows the same rule.
    if (!c.script)
        recipe.script.clear();
    if (!c.extData)
        recipe.extendedData.clear();
    const Built b = fixture::build(recipe, fixture::filler(c.prefix));
    fixture::Reader r(fixture::writeTo(sandbox, "a.exe", b.bytes));
    // The checks below dereference what open has read, so a failed open must end the test here.
    ASSERT_EQ(r.status, 0);
    expectCatalogue(r.archive, recipe, b.layout);
    if (c.script) {
        // Building the string reads up to a terminator, so this also needs the reader to have
        // ended the script with one.
        EXPECT_EQ(std::string(r.archive.script), recipe.script);
    } else {
        EXPECT_EQ(r.archive.script, nullptr);
    }
    if (c.extData) {
        // The reader's pointer carries no length, so the recipe's size decides how many bytes are
        // compared.
        EXPECT_EQ(
            Bytes(r.archive.extendedData, r.archive.extendedData + recipe.extendedData.size()),
            recipe.extendedData);
    } else {
        EXPECT_EQ(r.archive.extendedData, nullptr);
    }
    // For an archive with neither an extended header nor a prefix, such as PlainVersion3, the
    // recorded offset is not checked.
    if (c.extHeader || c.prefix) {
        EXPECT_EQ(static_cast<std::uint32_t>(r.archive.extHeader.archiveOffset.get()), c.prefix);
    }
}

// The values after each name are prefix, trailingCopy, extHeader, script and extData.
// AppendedScriptOnly, for instance, lies behind 100 bytes, has both the trailing copy and the
// extended header, and has a script but no extended data.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveOpenRoundTrip,
    ::testing::Values(RoundTripCase{"Appended", 70000, true, true, true, true},
                      RoundTripCase{"AppendedNoScriptNoData", 4096, true, true, false, false},
                      RoundTripCase{"AppendedScriptOnly", 100, true, true, true, false},
                      RoundTripCase{"AppendedDataOnly", 100, true, true, false, true},
                      RoundTripCase{"PlainVersion4", 0, true, true, true, true},
                      RoundTripCase{"PlainVersion4NoTrailer", 0, false, true, true, true},
                      RoundTripCase{"PlainVersion3", 0, false, false, true, true},
                      RoundTripCase{"PlainVersion3NoScript", 0, false, false, false, true}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) {
        // GoogleTest makes this part of the test's name, so names in the table must be unique and
        // hold only letters, digits and underscores.
        return std::string(info.param.name);
    });

// A TEST_F on a parameterised fixture runs once and has no parameter, so GetParam must not be
// called here.
TEST_F(ArchiveOpenRoundTrip, PackagesFromADirectoryTree) {
    // The tree covers a file at the top, one two directories down with a space in the path, and an
    // empty one.
    sandbox.write("tree/tamsel.exe", std::string(5000, 'e'));
    sandbox.write("tree/sub dir/deep/tamsel.hlp", "help");
    sandbox.write("tree/TSARTL.DLL", "");
    arcbuild::ArchiveSpec recipe;
    // packageFromDirectory fills recipe.packages[0] in place, so the element must exist before the
    // call.
    recipe.packages.emplace_back();
    std::string error;
    ASSERT_TRUE(arcbuild::packageFromDirectory((sandbox / "tree").string(), 30000, "installer",
                                               arcbuild::METHOD_BZIP2, recipe.packages[0], &error))
        << error;
    const Built b = fixture::build(recipe, fixture::filler(20000));
    fixture::Reader r(fixture::writeTo(sandbox, "a.exe", b.bytes));
    ASSERT_EQ(r.status, 0);
    expectCatalogue(r.archive, recipe, b.layout);
    // The empty file counts as well; it must not be dropped on the way from the tree to the
    // catalogue.
    EXPECT_EQ(r.archive.files.count(), 3);
}

// A sound archive, patched, and what open makes of it.
struct PatchCase {
    const char* name;
    // Changes the finished bytes, finding its places through the layout, which still describes the
    // archive as it was built.
    std::function<void(Built&)> patch;
    std::int32_t status;
    // After a failed open the lists may hold what was read before the damage was met, so these
    // counts tell how far the walk came.
    std::int32_t packages; // items in packHeaders afterwards, -1: not checked
    std::int32_t files;    // items in files afterwards, -1: not checked
};
void PrintTo(const PatchCase& c, std::ostream* os) {
    *os << c.name;
}

class ArchiveOpenDamaged : public testsupport::SandboxTest,
                           public ::testing::WithParamInterface<PatchCase> {};

// The archive lies behind 3000 bytes of filler, so a patch that forgot the prefix would land in
// the filler and change nothing in the archive.
TEST_P(ArchiveOpenDamaged, GivesItsStatus) {
    const PatchCase& c = GetParam();
    Built b = fixture::build(fixture::sampleRecipe(), fixture::filler(3000));
    c.patch(b);
    fixture::Reader r(fixture::writeTo(sandbox, "a.exe", b.bytes));
    EXPECT_EQ(r.status, c.status);
    if (c.packages >= 0) {
        EXPECT_EQ(r.archive.packHeaders.count(), c.packages);
    }
    if (c.files >= 0) {
        EXPECT_EQ(r.archive.files.count(), c.files);
    }
}

// The position is counted from the start of the file, so patches add a field's offset to it
// directly: + 6 is the package index, + 12 the compressed size and + 20 the name.
std::uint32_t firstFile(const Built& b, std::size_t pack) {
    return b.layout.packages[pack].files[0].header;
}

// The sample has two packages, the first with two files and the second with one, so a full
// catalogue counts 2 and 3. Damage to the second package's count or position leaves 2 files. A bad
// compSize in the very first file leaves 1, since that file is listed before its size is used to
// find the next header.
const PatchCase damagedCases[] = {
    // Script.
    {"ScriptCorrupt",
     [](Built& b) { b.bytes[b.layout.script + b.layout.compScriptSize / 2] ^= 0x5A; },
     TSARC_SCRIPT_ERROR, 0, 0},
    {"ScriptLongerThanItsSize", [](Built& b) { patchHeader16(b, SCRIPT_SIZE, 10); },
     TSARC_SCRIPT_ERROR, 0, 0},
    {"ScriptInputUsedUp", [](Built& b) { patchHeader16(b, COMP_SCRIPT_SIZE, 20); },
     TSARC_SCRIPT_ERROR, 0, 0},
    {"ScriptSizeNegative", [](Built& b) { patchHeader16(b, SCRIPT_SIZE, 0xFFFB); },
     TSARC_SCRIPT_ERROR, 0, 0},
    {"ScriptBeyondTheEnd",
     [](Built& b) {
         // Only the extended header behind the trailing copy is patched, TSARC_HEADER_SIZE bytes
         // after that copy's start; the one at the front keeps its value. 0x10000000 is 256 MiB,
         // far behind the end of this file.
         arcbuild::put32(b.bytes, b.layout.trailingHeader + TSARC_HEADER_SIZE + 4, 0x10000000);
     },
     TSARC_NO_HEADER, 0, 0},
    // Extended data.
    {"ExtDataLongerThanTheFile", [](Built& b) { patchHeader32(b, EXT_DATA_SIZE, 0x7FFFFFFF); },
     TSARC_NO_HEADER, 0, 0},
    // Package table.
    {"NoPackages", [](Built& b) { patchHeader16(b, PACKAGE_COUNT, 0); }, 0, 0, 0},
    {"PackageCountNegative", [](Built& b) { patchHeader16(b, PACKAGE_COUNT, 0xFFFF); },
     TSARC_BAD_DATA, 0, 0},
    {"PackageCountBeyondTheFile", [](Built& b) { patchHeader16(b, PACKAGE_COUNT, 0x7FFF); },
     TSARC_READ_FAILED, 0, 0},
    {"OnePackageOfTwo", [](Built& b) { patchHeader16(b, PACKAGE_COUNT, 1); }, 0, 1, 2},
    // File counts and positions.
    {"FileCountZeroInSecondPackage",
     [](Built& b) { arcbuild::put16(b.bytes, b.layout.packages[1].header + 2, 0); }, TSARC_BAD_DATA,
     2, 2},
    {"FileCountNegative",
     [](Built& b) { arcbuild::put16(b.bytes, b.layout.packages[0].header + 2, 0xFFFF); },
     TSARC_BAD_DATA, 2, 0},
    {"FileCountBeyondTheFile",
     [](Built& b) { arcbuild::put16(b.bytes, b.layout.packages[0].header + 2, 0x7FFF); },
     TSARC_READ_FAILED, 2, 0},
    {"FirstFileHeaderBeyondTheEnd",
     [](Built& b) { arcbuild::put32(b.bytes, b.layout.packages[1].header + 4, 0x01000000); },
     TSARC_READ_FAILED, 2, 2},
    {"FirstFileHeaderNegative",
     [](Built& b) { arcbuild::put32(b.bytes, b.layout.packages[0].header + 4, 0xFFFFFF00); },
     TSARC_SEEK_FAILED, 2, 0},
    {"CompSizeSendsNextHeaderBeyondTheEnd",
     [](Built& b) { arcbuild::put32(b.bytes, firstFile(b, 0) + 12, 0x01000000); },
     TSARC_READ_FAILED, 2, 1},
    {"CompSizeSendsNextHeaderBelowZero",
     [](Built& b) { arcbuild::put32(b.bytes, firstFile(b, 0) + 12, 0x80000000); },
     TSARC_SEEK_FAILED, 2, 1},
    // What the catalogue does not look at.
    {"WrongFileMagic", [](Built& b) { arcbuild::put16(b.bytes, firstFile(b, 1), 0x1234); }, 0, 2,
     3},
    {"UninterpretedFieldsSet",
     [](Built& b) {
         // All of these are set in one header, 285 bytes long, whose last byte is the one at 284.
         // The open must still succeed with full counts.
         arcbuild::put16(b.bytes, firstFile(b, 0) + 2, 0xFFFF);   // spare
         arcbuild::put32(b.bytes, firstFile(b, 0) + 280, 12345u); // fileTime2
         b.bytes[firstFile(b, 0) + 284] = 0xAA;                   // spareByte
         arcbuild::put16(b.bytes, firstFile(b, 0) + 6, 9);        // package differs
     },
     0, 2, 3},
};

INSTANTIATE_TEST_SUITE_P(Table, ArchiveOpenDamaged, ::testing::ValuesIn(damagedCases),
                         [](const ::testing::TestParamInfo<PatchCase>& info) {
                             return std::string(info.param.name);
                         });

// What an open left: its status, its failure record and its catalogue's names.
struct Opened {
    std::int32_t status;
    // Held by value, so the record of one reader can be compared after that reader has been
    // closed.
    TSOpenFailure failure;
    std::vector<std::string> names;
};

// Callers put the open call in the argument list. It has finished before this body runs, and since
// the archive comes by reference, the record and list read here are those that the open left.
Opened opened(TSArchive& a, std::int32_t status) {
    Opened o{status, a.failure, {}};
    for (BSListIterator it = a.files.begin(), end = a.files.end(); it != end; ++it)
        o.names.push_back(static_cast<TSFileLI*>(*it)->data->name);
    return o;
}

// Field by field, so that a mismatch shows which part of the record differs. The detail is
// compared as text, not by address, and two null pointers count as equal.
void expectSame(const Opened& one, const Opened& two) {
    EXPECT_EQ(one.status, two.status);
    EXPECT_EQ(one.failure.status, two.failure.status);
    EXPECT_EQ(one.failure.region, two.failure.region);
    EXPECT_EQ(one.failure.offset, two.failure.offset);
    EXPECT_EQ(one.failure.package, two.failure.package);
    EXPECT_EQ(one.failure.file, two.failure.file);
    EXPECT_EQ(one.failure.cut, two.failure.cut);
    EXPECT_EQ(one.failure.limit, two.failure.limit);
    EXPECT_STREQ(one.failure.detail, two.failure.detail);
    EXPECT_EQ(one.names, two.names);
}

// A fixture name of its own gives the same parameter type a second suite; the tests of
// ArchiveOpenDamaged are not run again under it.
class ArchiveOpenInOnePass : public ArchiveOpenDamaged {};

// The catalogue taken from the digest's pass over a sealed file is open's own, with its
// failures, and the digest's verdict is the one of a check after open.
TEST_P(ArchiveOpenInOnePass, GivesWhatOpenAndTheCheckGive) {
    const PatchCase& c = GetParam();
    Built b = fixture::build(fixture::sampleRecipe(), fixture::filler(3000));
    // Sealing comes before the patch, so the digest belongs to the sound bytes. It must also leave
    // the positions in b.layout valid, since the patch uses them afterwards.
    ASSERT_TRUE(arcbuild::sealDigest(b.bytes));
    c.patch(b);
    const std::string path = fixture::writeTo(sandbox, "a.exe", b.bytes);

    TSArchive twice;
    const Opened two = opened(twice, twice.open(path.c_str()));
    // A digest can only be checked on an archive that opened; NONE fills the place otherwise and
    // is not compared below.
    const TSDigestState verdict =
        two.status == TSARC_OK ? tsDigestVerify(twice) : TSDigestState::NONE;
    twice.close();

    TSArchive once;
    TSDigestCheck check;
    // The handle from rtOpen goes straight into the call, so a failure to open the file would show
    // up as a differing status in expectSame.
    const Opened one =
        opened(once, tsOpenChecked(once, rtOpen(path.c_str(), RT_O_RDONLY, RT_SH_DENYWR, 0), -1,
                                   nullptr, check));
    once.close();
    expectSame(one, two);
    // When both ways of opening fail, only status, failure record and names have to agree; the
    // digest's state is left out.
    if (one.status == TSARC_OK) {
        EXPECT_EQ(check.state, verdict);
    }
}

// Uses the same table as ArchiveOpenDamaged, so a case added there is tested both by a plain open
// and by the combined pass.
INSTANTIATE_TEST_SUITE_P(Table, ArchiveOpenInOnePass, ::testing::ValuesIn(damagedCases),
                         [](const ::testing::TestParamInfo<PatchCase>& info) {
                             return std::string(info.param.name);
                         });

class ArchiveOpenCatalogue : public testsupport::SandboxTest {};

// A sealed package of many small files is read once: the walk of its headers makes no read of
// its own.
TEST_F(ArchiveOpenCatalogue, ASealedArchiveIsReadOnce) {
    arcbuild::ArchiveSpec recipe = fixture::sampleRecipe();
    // Added to the sample's second package, which brings the catalogue to 2003 files. The seed
    // wraps at 256, so file 256 has the same content as file 0; the names stay distinct.
    for (int i = 0; i < 2000; ++i)
        recipe.packages[1].files.push_back(testsupport::storedFile(
            "f" + std::to_string(i) + ".txt", fixture::filler(300, std::uint8_t(i))));
    Built b = fixture::build(recipe, fixture::filler(3000));
    ASSERT_TRUE(arcbuild::sealDigest(b.bytes));
    const std::string path = fixture::writeTo(sandbox, "a.exe", b.bytes);

    // Cleared before each of the two runs, so that each count covers only that run's reads and not
    // those made while the file was prepared.
    rtClearFaults();
    TSArchive twice;
    ASSERT_EQ(twice.open(path.c_str()), 0);
    ASSERT_EQ(tsDigestVerify(twice), TSDigestState::OK);
    twice.close();
    const std::uint32_t twoPasses = rtFaultCalls(RT_FAULT_READ);

    rtClearFaults();
    TSArchive once;
    TSDigestCheck check;
    ASSERT_EQ(
        tsOpenChecked(once, rtOpen(path.c_str(), RT_O_RDONLY, RT_SH_DENYWR, 0), -1, nullptr, check),
        0);
    EXPECT_EQ(check.state, TSDigestState::OK);
    // The first reader has been closed by now, so this comparison rests on close leaving the
    // catalogue in place.
    EXPECT_EQ(once.files.count(), twice.files.count());
    once.close();
    const std::uint32_t onePass = rtFaultCalls(RT_FAULT_READ);
    // The file is 0.7 MB: the digest reads it in one block; open's walk reads it again.
    const std::uint32_t digestReads = 1 + 2 + 1; // both extended headers, the trailing copy
    // The single pass must save more than the four reads that the digest check makes for itself;
    // otherwise the gain could come from those alone and say nothing about the walk.
    EXPECT_LT(onePass + digestReads, twoPasses);
    // A fixed ceiling, independent of the number of files: one read for each of the 2003 headers
    // would go far beyond it.
    EXPECT_LE(onePass, 12u) << "two passes: " << twoPasses;
}

TEST_F(ArchiveOpenCatalogue, FileOfThePackageIsTakenAsItsHeaderSays) {
    Built b = fixture::build(fixture::sampleRecipe());
    // The header now says 9 while the package that lists the file has another index. The catalogue
    // must keep the header's value and not put the listing package's index in its place.
    arcbuild::put16(b.bytes, firstFile(b, 0) + 6, 9);
    fixture::Reader r(fixture::writeTo(sandbox, "a.tsa", b.bytes));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(static_cast<TSFileLI*>(*r.archive.files.begin())->data->package, 9);
}

// Names: 255 characters end in the field's last byte; 256 have no terminator in the field.
TEST_F(ArchiveOpenCatalogue, NameLengths) {
    arcbuild::ArchiveSpec recipe = fixture::sampleRecipe();
    // 200 + 1 + 54 = 255 characters, which leaves exactly one byte of the 256-byte field for the
    // terminator.
    const std::string longName = std::string(200, 'd') + "\\" + std::string(54, 'f');
    recipe.packages[1].files[0].name = longName;
    Built b = fixture::build(recipe);
    {
        fixture::Reader r(fixture::writeTo(sandbox, "n255.tsa", b.bytes));
        ASSERT_EQ(r.status, 0);
        // Two steps pass over the first package's two files; the third item is the renamed first
        // file of the second package.
        BSListIterator it = r.archive.files.begin();
        ++it;
        ++it;
        EXPECT_EQ(std::string(static_cast<TSFileLI*>(*it)->data->name), longName);
    }
    // The name starts 20 bytes into the header, so this is its 256th byte, where the terminator
    // stood.
    b.bytes[b.layout.packages[1].files[0].header + 20 + 255] = 'x';
    fixture::Reader r(fixture::writeTo(sandbox, "n256.tsa", b.bytes));
    EXPECT_EQ(r.status, TSARC_BAD_DATA);
    // The refused name belongs to the third file, so the two files of the first package are
    // already listed.
    EXPECT_EQ(r.archive.files.count(), 2);
}

TEST_F(ArchiveOpenCatalogue, LeftoverBytesBehindTerminatorsAreIgnored) {
    Built b = fixture::build(fixture::sampleRecipe());
    const std::uint32_t name = firstFile(b, 0) + 20;
    // The ten characters end at index 9 and the terminator is at 10, so the fill starts at 11 and
    // runs to the field's last byte.
    std::memset(b.bytes.data() + name + 11, 'Q', 256 - 11); // "tamsel.exe\0QQQ..."
    // The package name starts at 16; its nine characters and the terminator take ten bytes, and
    // the 22 that follow fill the 32-byte field.
    std::memset(b.bytes.data() + b.layout.packages[0].header + 16 + 10, 'Z', 22);
    fixture::Reader r(fixture::writeTo(sandbox, "a.tsa", b.bytes));
    ASSERT_EQ(r.status, 0);
    EXPECT_STREQ(static_cast<TSFileLI*>(*r.archive.files.begin())->data->name, "tamsel.exe");
    EXPECT_EQ(field(static_cast<TSPackHeaderLI*>(*r.archive.packHeaders.begin())->data->name, 32),
              "installer");
}

// Extended data longer than what is left but not than the file: read as far as it goes.
TEST_F(ArchiveOpenCatalogue, ExtendedDataCutShortIsReadAsFarAsItGoes) {
    arcbuild::ArchiveSpec recipe = fixture::bareRecipe();
    recipe.extendedData = fixture::filler(100, 3);
    Built b = fixture::build(recipe);
    // Pins the numbers this test depends on: 100 bytes of data behind 532 others. The 600 claimed
    // below is then less than the file's length but more than what is left.
    ASSERT_EQ(b.bytes.size(), 632u);
    patchHeader32(b, EXT_DATA_SIZE, 600);
    fixture::Reader r(fixture::writeTo(sandbox, "a.tsa", b.bytes));
    ASSERT_EQ(r.status, 0);
    Bytes expected = recipe.extendedData;
    // The 500 bytes that the file could not supply must read as zero, not as whatever the buffer
    // held before.
    expected.resize(600, 0);
    EXPECT_EQ(Bytes(r.archive.extendedData, r.archive.extendedData + 600), expected);
}

TEST_F(ArchiveOpenCatalogue, ExtendedDataWithNothingLeftToRead) {
    Built b = fixture::build(fixture::bareRecipe());
    // Ten bytes are claimed and none are there. Unlike a partial read, which is accepted, this
    // fails the open.
    patchHeader32(b, EXT_DATA_SIZE, 10);
    fixture::Reader r(fixture::writeTo(sandbox, "a.tsa", b.bytes));
    EXPECT_EQ(r.status, TSARC_NO_HEADER);
    EXPECT_EQ(r.archive.extendedData, nullptr);
}

// Headers that overlap (a compSize of -285 keeps the position) are read as they stand, but a
// count that the file cannot hold is refused before anything is allocated for it.
TEST_F(ArchiveOpenCatalogue, OverlappingHeadersAreBoundedByTheFileLength) {
    Built b = fixture::build(fixture::sampleRecipe());
    // The next header is looked for at position + 285 + compSize, so -285 leads back to the same
    // header each time.
    arcbuild::put32(b.bytes, firstFile(b, 1) + 12, static_cast<std::uint32_t>(-285));
    // The same header is now read four times; with the first package's two files that makes 6.
    arcbuild::put16(b.bytes, b.layout.packages[1].header + 2, 4);
    {
        fixture::Reader r(fixture::writeTo(sandbox, "four.tsa", b.bytes));
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.archive.files.count(), 6);
    }
    // 32767 headers of 285 bytes would need over 9 MB, far more than this file has.
    arcbuild::put16(b.bytes, b.layout.packages[1].header + 2, 0x7FFF);
    fixture::Reader r(fixture::writeTo(sandbox, "many.tsa", b.bytes));
    EXPECT_EQ(r.status, TSARC_READ_FAILED);
    EXPECT_EQ(r.archive.files.count(), 0); // not even the first package's entries
}

// Without a trailing copy the file may end anywhere: inside the last package header, that
// header is read as far as it goes. With its index alone the package has no files; with all
// but its name's last byte, its files are looked for where it says, behind the end.
TEST_F(ArchiveOpenCatalogue, ALastPackageHeaderCutShortIsReadAsFarAsItGoes) {
    arcbuild::ArchiveSpec recipe = fixture::bareRecipe();
    // A single package, so that its header is the last one in the table and the cut falls inside
    // it.
    recipe.packages = {fixture::sampleRecipe().packages[1]};
    Built b = fixture::build(recipe);
    const std::uint32_t table = b.layout.packages[0].header;
    const struct {
        std::uint32_t keep;
        std::int32_t status;
        // The region tells the two failures apart by place: in the first the table itself is
        // refused, in the second the table is accepted and the first file header is missing.
        TSRegion region;
    } cuts[] = {{2, TSARC_BAD_DATA, TSRegion::PACKAGE_TABLE},
                {TSPACK_HEADER_SIZE - 1, TSARC_READ_FAILED, TSRegion::FILE_HEADER}};
    for (const auto& c : cuts) {
        // Keeping 2 bytes leaves the file count out, and it then reads as 0. Keeping all but the
        // last byte leaves count and position whole, but the file header they lead to has been cut
        // off.
        const Bytes cut(b.bytes.begin(), b.bytes.begin() + table + c.keep);
        fixture::Reader r(fixture::writeTo(sandbox, "cut.tsa", cut));
        EXPECT_EQ(r.status, c.status) << c.keep;
        EXPECT_EQ(r.archive.failure.region, c.region) << c.keep;
        // The shortened package header is still listed, even though the open fails afterwards.
        EXPECT_EQ(r.archive.packHeaders.count(), 1) << c.keep;
    }
}

// Overlapping headers may fill the file exactly: length / 285 of them are read; one more is
// refused before anything is allocated.
TEST_F(ArchiveOpenCatalogue, TheCatalogueMayFillTheFileExactly) {
    Built b = fixture::build(fixture::sampleRecipe());
    arcbuild::put32(b.bytes, firstFile(b, 1) + 12, static_cast<std::uint32_t>(-285));
    // The first package's two files are taken off the total. A file of 2900 bytes, for example,
    // has room for 10 whole headers (2850 bytes), so the second package would get 8.
    const std::int16_t fill = static_cast<std::int16_t>(b.bytes.size() / TSFILE_HEADER_SIZE - 2);
    arcbuild::put16(b.bytes, b.layout.packages[1].header + 2, std::uint16_t(fill));
    {
        fixture::Reader r(fixture::writeTo(sandbox, "full.tsa", b.bytes));
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.archive.files.count(), 2 + fill);
    }
    // One more makes the total exceed the whole headers that the file's length allows: 11 where 10
    // fit, in the example.
    arcbuild::put16(b.bytes, b.layout.packages[1].header + 2, std::uint16_t(fill + 1));
    fixture::Reader r(fixture::writeTo(sandbox, "over.tsa", b.bytes));
    EXPECT_EQ(r.status, TSARC_READ_FAILED);
}

// A successful open leaves no failure record behind, neither its own walk's places nor those of
// an open that failed before on the same reader.
TEST_F(ArchiveOpenCatalogue, ASuccessfulOpenLeavesAnEmptyFailureRecord) {
    Built b = fixture::build(fixture::sampleRecipe());
    const std::string path = fixture::writeTo(sandbox, "a.tsa", b.bytes);
    TSArchive a;
    // Fails on purpose, so that the reader already carries a failure record when the good open
    // begins.
    EXPECT_EQ(a.openHandle(-1), TSARC_OPEN_FAILED);
    ASSERT_EQ(a.open(path.c_str()), 0);
    EXPECT_EQ(a.failure.status, 0);
    EXPECT_EQ(a.failure.region, TSRegion::NONE);
    // Offset, package and file use -1 for no place, since 0 would be a real position or index.
    EXPECT_EQ(a.failure.offset, -1);
    EXPECT_EQ(a.failure.package, -1);
    EXPECT_EQ(a.failure.file, -1);
    EXPECT_FALSE(a.failure.cut);
    a.close();
}

// Every allocation that open makes, failed in turn, gives TSARC_OUT_OF_MEMORY and nothing else;
// the leak sanitizer checks that each partial state is released.
TEST_F(ArchiveOpenCatalogue, EachFailedAllocationGivesOutOfMemory) {
    const std::string path = fixture::writeTo(
        sandbox, "a.exe", fixture::build(fixture::sampleRecipe(), fixture::filler(300)).bytes);
    unsigned points = 0;
    // Each round lets one more allocation succeed. Once n is beyond the last one that open makes,
    // nothing fails and the loop ends: with 20 allocations, n = 21 succeeds and points is 20. The
    // limit of 500 only keeps the loop finite.
    for (unsigned n = 1; n < 500; ++n) {
        // A new reader each time, so that no round starts with what a failed one left.
        TSArchive a;
        allocfail::failNth(n);
        const std::int32_t status = a.open(path.c_str());
        // Read before disarming, because triggered reports on the time since the last call of
        // failNth.
        const bool failed = allocfail::triggered();
        // Disarmed before close and the checks, so that only the allocations of open itself can be
        // hit.
        allocfail::failNth(0);
        a.close();
        if (!failed) {
            EXPECT_EQ(status, 0);
            break;
        }
        EXPECT_EQ(status, TSARC_OUT_OF_MEMORY) << "allocation " << n;
        // With two packages and three files the floor below comes to 3 + 6 + 9 = 18, so a loop
        // that stopped too early would be noticed.
        ++points;
    }
    // Scan buffer aside (the probe finds this one): two script buffers, the extended data, and
    // per package header and per file at least a record, an item and a node.
    EXPECT_GE(points, 3u + 2 * 3 + 3 * 3);
}

TEST_F(ArchiveOpenCatalogue, FailedScanBufferGivesOutOfMemory) {
    Built b = fixture::build(fixture::sampleRecipe(), fixture::filler(300));
    // Spoils the first byte of the trailing header copy, so open cannot use it and has to search
    // the file for a header, which is when the scan buffer is needed.
    b.bytes[b.layout.trailingHeader] = 0;
    const std::string path = fixture::writeTo(sandbox, "a.exe", b.bytes);
    TSArchive a;
    // The scan buffer is the first allocation on this path, so the first one is made to fail.
    allocfail::failNth(1);
    EXPECT_EQ(a.open(path.c_str()), TSARC_OUT_OF_MEMORY);
    // Shows that the status came from the armed allocation and not from some other cause.
    EXPECT_TRUE(allocfail::triggered());
    allocfail::failNth(0);
    a.close();
}

} // namespace
