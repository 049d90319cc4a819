// The byte layout of built archives, read field by field at the documented offsets.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/tools/bytes.h"

namespace {

using arcbuild::ArchiveSpec;
using arcbuild::Bytes;
using arcbuild::FileSpec;
using arcbuild::Layout;
using arcbuild::PackageSpec;
using namespace arctest;

// Builds archives from recipes and compares the bytes with offsets written out as plain numbers,
// so a change of layout in the builder can't go unnoticed. EveryRegionAtItsPlace walks an archive
// from front to back: prefix, header, script, extended data, package headers, file runs and
// trailing copy. Each region's end gives the place where the next must start, and the Layout that
// build reports is checked against the same positions. The later tests cover boundary fill, empty
// regions, an unknown method and the patch helpers.
const std::uint8_t MAGIC[4] = {0x77, 0x04, 0x02, 0xBE};

FileSpec file(const std::string& name, Bytes data, std::int16_t method, int block = 9) {
    FileSpec f;
    f.name = name;
    f.data = std::move(data);
    f.method = method;
    // The time depends on the name's length, so files whose names differ in length get different
    // times: tamsel.exe, with 10 characters, gets 1600000010.
    f.fileTime = 1600000000 + std::int32_t(name.size());
    f.fileTime2 = 1234567;
    f.bzipBlockSize = block;
    return f;
}

// A recipe that touches every field: texts, script, extended data, two packages, stored and
// bzip2 files, an empty file, a 255-character name, a nested name.
ArchiveSpec sampleSpec() {
    ArchiveSpec s;
    s.targetPath = "C:\\APPS\\MYAPP";
    s.infoText1 = "first";
    s.infoText2 = "second";
    s.infoText3 = "third info";
    // A negative value shows that the sign survives; 513 is 0x0201, whose two bytes differ, so
    // swapped bytes would be noticed.
    s.infoWord1 = -2;
    s.infoWord2 = 513;
    s.script = "<HEAD>\r\n<PCK INDEX=1>\r\n</HEAD>\r\n<BODY></BODY>\r\n";
    // The zero inside the data would cut them short if they were handled as text.
    s.extendedData = {1, 2, 3, 0, 250};
    PackageSpec installer;
    installer.index = 30000;
    installer.name = "Tamsel";
    installer.files.push_back(file("tamsel.exe", noise(3000, 1), arcbuild::METHOD_BZIP2, 1));
    installer.files.push_back(file("tsartl.dll", bytesOf("library"), arcbuild::METHOD_STORED));
    installer.files.push_back(file("empty.txt", {}, arcbuild::METHOD_BZIP2));
    PackageSpec app;
    app.index = 1;
    // 31 characters are the longest name that leaves a terminating zero in the 32-byte field; the
    // 255-character file name below does the same for its 256-byte field.
    app.name = std::string(31, 'P');
    app.files.push_back(file("doc\\readme.txt", Bytes(20000, 'x'), arcbuild::METHOD_BZIP2));
    app.files.push_back(file(std::string(255, 'n'), bytesOf("abc"), arcbuild::METHOD_STORED));
    app.files.push_back(file("nothing", {}, arcbuild::METHOD_STORED));
    s.packages = {installer, app};
    return s;
}

// One build: the first three values after the name go in, the last three say what must come out.
// They are kept apart because the builder doesn't always follow the request, as with
// AppendedIgnoresExtHeaderFalse.
struct Case {
    const char* name;
    std::size_t prefixLength; // 0: plain archive file
    bool extHeader;
    bool trailingCopy;
    // Expected:
    std::int16_t leadingVersion;
    bool hasExt;
    bool hasTrailer;
};

// Test names only, in place of the raw bytes of the case.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Compares the text and the padding separately, so stray bytes behind a correct text fail too.
void checkText(const Bytes& b, std::size_t at, std::size_t width, const std::string& want) {
    bool padded = false;
    EXPECT_EQ(text(b, at, width, &padded), want) << "field at " << at;
    EXPECT_TRUE(padded) << "field at " << at << " not zero-padded";
}

// Checks the archive header at h against the recipe; the version is checked by the caller.
void checkHeader(const Bytes& b, std::size_t h, const ArchiveSpec& s) {
    EXPECT_TRUE(std::equal(MAGIC, MAGIC + 4, b.begin() + h));
    checkText(b, h + 6, 256, s.targetPath);
    checkText(b, h + 262, 64, s.infoText1);
    checkText(b, h + 326, 64, s.infoText2);
    checkText(b, h + 390, 128, s.infoText3);
    EXPECT_EQ(s16(b, h + 518), s.infoWord1);
    EXPECT_EQ(s16(b, h + 520), s.infoWord2);
    EXPECT_EQ(s16(b, h + 522), std::int16_t(s.packages.size()));
    EXPECT_EQ(s16(b, h + 524), std::int16_t(s.script.size()));
    // The word at 526, the compressed script size, is not checked here; the caller reads it to
    // find where the script ends.
    EXPECT_EQ(s32(b, h + 528), std::int32_t(s.extendedData.size()));
}

// The extended header is 40 bytes: its own size, the archive's offset and 32 zero bytes. Both
// copies must name the start of the leading archive, so the trailing one is checked with the same
// offset.
void checkExtHeader(const Bytes& b, std::size_t e, std::size_t archiveOffset) {
    EXPECT_EQ(s32(b, e), 40);
    EXPECT_EQ(le32(b, e + 4), archiveOffset);
    EXPECT_TRUE(allZero(b, e + 8, e + 40));
}

// Checks one file header and its data; returns the position behind the data.
std::size_t checkFile(const Bytes& b, std::size_t at, const FileSpec& f, std::int16_t package,
                      const arcbuild::FileLayout& where) {
    // The name is cut to 40 characters because one of the sample names has 255.
    SCOPED_TRACE("file " + f.name.substr(0, 40));
    EXPECT_EQ(where.header, at);
    EXPECT_EQ(le16(b, at), 0xF012);
    EXPECT_EQ(le16(b, at + 2), 0);
    EXPECT_EQ(s16(b, at + 4), f.method);
    EXPECT_EQ(s16(b, at + 6), package);
    EXPECT_EQ(s32(b, at + 8), std::int32_t(f.data.size()));
    const std::uint32_t compSize = le32(b, at + 12);
    EXPECT_EQ(where.compSize, compSize);
    // The checksum covers the original bytes, also when the data are stored compressed.
    EXPECT_EQ(le32(b, at + 16), bitwiseChecksum(f.data));
    checkText(b, at + 20, 256, f.name);
    EXPECT_EQ(s32(b, at + 276), f.fileTime);
    EXPECT_EQ(s32(b, at + 280), f.fileTime2);
    EXPECT_EQ(b.at(at + 284), 0);
    // The header takes 285 bytes, the last being the zero at 284, so the data begin at an odd
    // distance from it.
    const std::size_t data = at + 285;
    EXPECT_EQ(where.data, data);
    // Compressed data are judged by what they decode to, not by their exact bytes.
    if (f.method == arcbuild::METHOD_BZIP2) {
        Bytes got;
        EXPECT_TRUE(bunzip(b, data, compSize, f.data.size(), got));
        EXPECT_TRUE(got == f.data);
    } else {
        EXPECT_EQ(compSize, f.data.size());
        EXPECT_TRUE(std::equal(f.data.begin(), f.data.end(), b.begin() + data));
    }
    // The caller feeds this position into the next call, so a gap or overlap between files shows
    // up as a wrong 0xF012 mark or header position.
    return data + compSize;
}

class ArcbuildLayout : public ::testing::TestWithParam<Case> {};

TEST_P(ArcbuildLayout, EveryRegionAtItsPlace) {
    const Case& c = GetParam();
    ArchiveSpec s = sampleSpec();
    s.extHeader = c.extHeader;
    s.trailingCopy = c.trailingCopy;
    const Bytes prefix = noise(c.prefixLength, 3);
    Bytes b;
    Layout lay;
    std::string error;
    ASSERT_TRUE(arcbuild::build(s, prefix, b, &lay, &error)) << error;
    const std::size_t A = c.prefixLength;

    // The prefix comes first, untouched.
    ASSERT_GT(b.size(), A + 572);
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), b.begin()));
    EXPECT_EQ(lay.archiveOffset, A);

    checkHeader(b, A, s);
    EXPECT_EQ(s16(b, A + 4), c.leadingVersion);
    // The script follows the 532-byte header directly, or starts 40 bytes later when an extended
    // header lies between.
    std::size_t script = A + 532;
    if (c.hasExt) {
        checkExtHeader(b, A + 532, A);
        EXPECT_EQ(lay.extHeader, A + 532);
        script = A + 572;
    } else {
        EXPECT_EQ(lay.extHeader, 0u);
    }

    // The script, compressed, then the extended data.
    EXPECT_EQ(lay.script, script);
    const std::size_t compScript = le16(b, A + 526);
    EXPECT_EQ(lay.compScriptSize, compScript);
    Bytes got;
    EXPECT_TRUE(bunzip(b, script, compScript, s.script.size(), got));
    EXPECT_EQ(std::string(got.begin(), got.end()), s.script);
    const std::size_t ext = script + compScript;
    EXPECT_EQ(lay.extendedData, ext);
    EXPECT_TRUE(std::equal(s.extendedData.begin(), s.extendedData.end(), b.begin() + ext));

    // Package headers, then each package's run, without gaps.
    const std::size_t packs = ext + s.extendedData.size();
    // The file runs start behind all the package headers, 48 bytes each: 96 bytes for the two
    // sample packages.
    std::size_t pos = packs + 48 * s.packages.size();
    ASSERT_EQ(lay.packages.size(), s.packages.size());
    for (std::size_t i = 0; i < s.packages.size(); ++i) {
        const PackageSpec& p = s.packages[i];
        const std::size_t ph = packs + 48 * i;
        SCOPED_TRACE("package " + std::to_string(p.index));
        EXPECT_EQ(lay.packages[i].header, ph);
        EXPECT_EQ(s16(b, ph), p.index);
        EXPECT_EQ(s16(b, ph + 2), std::int16_t(p.files.size()));
        // The stored offset counts from the start of the whole output, prefix included, not from
        // the archive header.
        EXPECT_EQ(le32(b, ph + 4), pos);
        checkText(b, ph + 16, 32, p.name);
        std::int32_t origSum = 0, compSum = 0;
        ASSERT_EQ(lay.packages[i].files.size(), p.files.size());
        for (std::size_t j = 0; j < p.files.size(); ++j) {
            // The compressed size has to be read before checkFile moves pos on to the next header.
            compSum += s32(b, pos + 12);
            origSum += std::int32_t(p.files[j].data.size());
            pos = checkFile(b, pos, p.files[j], p.index, lay.packages[i].files[j]);
        }
        EXPECT_EQ(s32(b, ph + 8), origSum);
        EXPECT_EQ(s32(b, ph + 12), compSum);
    }

    // The trailer: zero fill to 512, the copy saying 4, the extended header, the end.
    EXPECT_EQ(lay.length, b.size());
    if (!c.hasTrailer) {
        EXPECT_EQ(b.size(), pos);
        EXPECT_EQ(lay.trailingHeader, 0u);
        return;
    }
    // Rounding down and then comparing proves the alignment: a length of 2620 gives 2048, and 2048
    // + 572 is 2620 again. A length of 2600 would give 1536, and the next check would fail.
    const std::size_t t = (b.size() - 572) & ~std::size_t(511);
    EXPECT_EQ(t + 572, b.size());
    EXPECT_EQ(lay.trailingHeader, t);
    EXPECT_GE(t, pos);
    EXPECT_LT(t - pos, 512u);
    EXPECT_TRUE(allZero(b, pos, t));
    checkHeader(b, t, s);
    // The trailing copy says 4 even where the leading header says 3.
    EXPECT_EQ(s16(b, t + 4), 4);
    // The two copies differ in the version only.
    EXPECT_TRUE(std::equal(b.begin() + A + 6, b.begin() + A + 532, b.begin() + t + 6));
    checkExtHeader(b, t + 532, A);
}

// Two rows expect something other than they ask for: without a prefix, dropping the extended
// header also drops the trailing copy, and with a prefix the extended header is written
// regardless.
const Case CASES[] = {
    {"PlainWithExtHeader", 0, true, true, 4, true, true},
    {"PlainWithoutExtHeader", 0, false, true, 3, false, false},
    {"PlainNoTrailer", 0, true, false, 4, true, false},
    {"Appended", 1000, true, true, 3, true, true},
    {"AppendedAtBlockBoundary", 1024, true, true, 3, true, true},
    {"AppendedIgnoresExtHeaderFalse", 777, false, true, 3, true, true},
    {"AppendedNoTrailer", 1000, true, false, 3, true, false},
};

// The row's name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, ArcbuildLayout, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// When the last file's data end on a multiple of 512, the trailing copy follows at once.
TEST(ArcbuildRegions, NoFillWhenDataEndOnBoundary) {
    ArchiveSpec s = sampleSpec();
    Bytes b;
    Layout lay;
    ASSERT_TRUE(arcbuild::build(s, noise(300, 4), b, &lay, nullptr));
    const auto& last = lay.packages.back().files.back();
    // Zero bytes between the last data and the trailing copy: data ending at 30000 would need 208
    // to reach 30208, which is 59 * 512. A fill of 0 would make the second build prove nothing,
    // hence the assertion.
    const std::uint32_t fill = lay.trailingHeader - (last.data + last.compSize);
    ASSERT_GT(fill, 0u);
    // Growing the extended data by the fill moves the end of the data onto the boundary.
    s.extendedData.resize(s.extendedData.size() + fill, 0x5A);
    // The same length and seed repeat the prefix, so the extended data are the only change.
    ASSERT_TRUE(arcbuild::build(s, noise(300, 4), b, &lay, nullptr));
    const auto& moved = lay.packages.back().files.back();
    EXPECT_EQ(moved.data + moved.compSize, lay.trailingHeader);
    EXPECT_EQ(lay.trailingHeader % 512, 0u);
    EXPECT_EQ(b.size(), lay.trailingHeader + 572u);
}

// Without script and extended data both sizes are 0 and the package headers follow the
// extended header directly.
TEST(ArcbuildRegions, NoScriptNoExtendedData) {
    ArchiveSpec s;
    PackageSpec p;
    p.index = 7;
    p.files.push_back(file("a", bytesOf("a"), arcbuild::METHOD_STORED));
    s.packages = {p};
    Bytes b;
    Layout lay;
    ASSERT_TRUE(arcbuild::build(s, {}, b, &lay, nullptr));
    EXPECT_EQ(s16(b, 524), 0);
    EXPECT_EQ(s16(b, 526), 0);
    EXPECT_EQ(s32(b, 528), 0);
    EXPECT_EQ(lay.packages.at(0).header, 572u);
    // The first file header must lie right behind the single 48-byte package header, at 620.
    EXPECT_EQ(le32(b, 572 + 4), 572u + 48);
}

// An unknown method is written as asked, the data stored, so fixtures need no patching.
TEST(ArcbuildRegions, UnknownMethodStoresData) {
    ArchiveSpec s;
    PackageSpec p;
    p.files.push_back(file("odd", bytesOf("odd data"), 2));
    s.packages = {p};
    Bytes b;
    Layout lay;
    ASSERT_TRUE(arcbuild::build(s, {}, b, &lay, nullptr));
    const auto& f = lay.packages.at(0).files.at(0);
    EXPECT_EQ(s16(b, f.header + 4), 2);
    // 8 is the plain length of the text, so nothing was compressed.
    EXPECT_EQ(f.compSize, 8u);
    EXPECT_EQ(std::string(b.begin() + f.data, b.begin() + f.data + 8), "odd data");
}

TEST(ArcbuildPatch, StoresLittleEndianAndGrows) {
    Bytes b(4, 0xAA);
    arcbuild::put16(b, 1, 0xF012);
    EXPECT_EQ(b, (Bytes{0xAA, 0x12, 0xF0, 0xAA}));
    // Four bytes written at 2 reach past the end of the 4-byte buffer, which must grow to 6 and
    // keep the bytes before position 2.
    arcbuild::put32(b, 2, 0x11223344);
    EXPECT_EQ(b, (Bytes{0xAA, 0x12, 0x44, 0x33, 0x22, 0x11}));
}

} // namespace
