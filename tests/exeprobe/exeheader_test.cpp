// The header reader on real files: which records exeOpen hands out, which codes it refuses
// with, and that no descriptor stays open on any path.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "exeprobe/exeprobe.h"
#include "tests/support/exefixture.h"
#include "tests/support/fdcount.h"
#include "tests/support/sandbox.h"

using testsupport::ExeSpec;

namespace {

// Builds executables from small recipes, writes them to a sandbox and checks what the header
// reader makes of them. Each table row changes a default recipe through its shape function; the
// parameterized tests then build the file, open it, compare the code or the record and close it.
// Single tests cover byte positions, random files, null arguments and positions too large for a
// seek. exeReadDescription needs a record from a successful exeOpen, and the strings it hands out
// must be compared before exeClose. Tests that count descriptors do so before the open and again
// at the end.
struct OpenCase {
    const char* name;
    std::function<void(ExeSpec&)> shape;
    APIRET rc;
    ULONG format, targetOs, is32Bit;
    bool hasDosHeader, hasLinearHeader;
};

// Positions of the default layout: linear header at 128, name table at 128 + 196.
constexpr std::size_t LINEAR = 128;

// The relocation offset decides first: 63 or less means a DOS program, even with a linear header
// behind it, and 64 or more sends the reader to the new-header position. A cut at 2 loses the
// relocation offset, which gives DOS. A cut at 40 keeps that offset (byte 24) but loses the
// position (byte 60), so the file is neither DOS nor linear and is refused. The zeros in refused
// rows are fillers, because the test returns before it compares them.
const OpenCase openCases[] = {
    {"LxBehindStub", [](ExeSpec&) {}, NO_ERROR, EXE_FORMAT_LINEAR, EXE_OS_OS2, 1, true, true},
    {"LeBehindStub", [](ExeSpec& s) { s.linearSignature = "LE"; }, NO_ERROR, EXE_FORMAT_LINEAR,
     EXE_OS_OS2, 1, true, true},
    {"RelocOffset63IsDos", [](ExeSpec& s) { s.relocOffset = 63; }, NO_ERROR, EXE_FORMAT_DOS,
     EXE_OS_DOS, 0, true, false},
    {"RelocOffset0IsDos", [](ExeSpec& s) { s.relocOffset = 0; }, NO_ERROR, EXE_FORMAT_DOS,
     EXE_OS_DOS, 0, true, false},
    {"RelocOffset0xFFFFHasNewHeader", [](ExeSpec& s) { s.relocOffset = 0xFFFF; }, NO_ERROR,
     EXE_FORMAT_LINEAR, EXE_OS_OS2, 1, true, true},
    {"NewHeaderAt64", [](ExeSpec& s) { s.newHeaderPos = 64; }, NO_ERROR, EXE_FORMAT_LINEAR,
     EXE_OS_OS2, 1, true, true},
    {"NoDosStubLx", [](ExeSpec& s) { s.dosStub = false; }, NO_ERROR, EXE_FORMAT_LINEAR, EXE_OS_OS2,
     1, false, true},
    {"NoDosStubLe",
     [](ExeSpec& s) {
         // Without a stub the linear signature has to be accepted at the very start of the file,
         // and the record then has no DOS header.
         s.dosStub = false;
         s.linearSignature = "LE";
     },
     NO_ERROR, EXE_FORMAT_LINEAR, EXE_OS_OS2, 1, false, true},
    // A DOS header shorter than 64 bytes: the relocation offset was never read and counts as 0.
    {"DosHeaderCutAfterSignature", [](ExeSpec& s) { s.cutAt = 2; }, NO_ERROR, EXE_FORMAT_DOS,
     EXE_OS_DOS, 0, true, false},
    {"NeRefused", [](ExeSpec& s) { s.linearSignature = "NE"; }, ERROR_INVALID_EXE_SIGNATURE, 0, 0,
     0, false, false},
    {"PeRefused", [](ExeSpec& s) { s.linearSignature = "PE"; }, ERROR_INVALID_EXE_SIGNATURE, 0, 0,
     0, false, false},
    {"LowerCaseLxRefused", [](ExeSpec& s) { s.linearSignature = "lx"; },
     ERROR_INVALID_EXE_SIGNATURE, 0, 0, 0, false, false},
    {"NoStubNoSignature",
     [](ExeSpec& s) {
         // "MX" shares its first letter with "MZ" and its second with "LX", so a check of only one
         // of the two bytes would let it through.
         s.dosStub = false;
         s.linearSignature = "MX";
     },
     ERROR_INVALID_EXE_SIGNATURE, 0, 0, 0, false, false},
    {"EmptyFile", [](ExeSpec& s) { s.cutAt = 0; }, ERROR_INVALID_EXE_SIGNATURE, 0, 0, 0, false,
     false},
    {"OneByteFile", [](ExeSpec& s) { s.cutAt = 1; }, ERROR_INVALID_EXE_SIGNATURE, 0, 0, 0, false,
     false},
    {"DosHeaderCutBeforeNewHeaderPos", [](ExeSpec& s) { s.cutAt = 40; },
     ERROR_INVALID_EXE_SIGNATURE, 0, 0, 0, false, false},
    {"OneByteAtNewHeader", [](ExeSpec& s) { s.cutAt = LINEAR + 1; }, ERROR_INVALID_EXE_SIGNATURE, 0,
     0, 0, false, false},
    {"NewHeaderBeyondEnd",
     [](ExeSpec& s) {
         // 256 MiB is far past the end but still positive as a signed 32-bit number, so the
         // outcome is a bad signature and not the seek error that 0x80000000 gives in
         // NewHeaderPositionAbove2GiB.
         s.newHeaderPos = 0x10000000;
         s.linearSignature = "";
     },
     ERROR_INVALID_EXE_SIGNATURE, 0, 0, 0, false, false},
    // A linear header cut short opens, but its OS type byte is not trusted.
    {"LinearHeaderCutAfterSignature", [](ExeSpec& s) { s.cutAt = LINEAR + 2; }, NO_ERROR,
     EXE_FORMAT_LINEAR, EXE_OS_UNKNOWN, 0, true, true},
    {"LinearHeaderCutAt195", [](ExeSpec& s) { s.cutAt = LINEAR + 195; }, NO_ERROR,
     EXE_FORMAT_LINEAR, EXE_OS_UNKNOWN, 0, true, true},
    {"LinearHeaderWholeNothingBehind", [](ExeSpec& s) { s.cutAt = LINEAR + 196; }, NO_ERROR,
     EXE_FORMAT_LINEAR, EXE_OS_OS2, 1, true, true},
    {"OsType0", [](ExeSpec& s) { s.osType = 0; }, NO_ERROR, EXE_FORMAT_LINEAR, EXE_OS_UNKNOWN, 0,
     true, true},
    {"OsType2Windows", [](ExeSpec& s) { s.osType = 2; }, NO_ERROR, EXE_FORMAT_LINEAR,
     EXE_OS_WINDOWS, 0, true, true},
    {"OsType3Dos4", [](ExeSpec& s) { s.osType = 3; }, NO_ERROR, EXE_FORMAT_LINEAR, EXE_OS_DOS4, 0,
     true, true},
    {"OsType4Win386", [](ExeSpec& s) { s.osType = 4; }, NO_ERROR, EXE_FORMAT_LINEAR, EXE_OS_WIN386,
     1, true, true},
    {"OsType5", [](ExeSpec& s) { s.osType = 5; }, NO_ERROR, EXE_FORMAT_LINEAR, EXE_OS_UNKNOWN, 0,
     true, true},
    {"OsType255", [](ExeSpec& s) { s.osType = 255; }, NO_ERROR, EXE_FORMAT_LINEAR, EXE_OS_UNKNOWN,
     0, true, true},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OpenCase; without it a failure would show the parameter as raw bytes.
void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface only supplies GetParam; the test class itself has to come from SandboxTest.
class ExeOpenTest : public testsupport::SandboxTest,
                    public ::testing::WithParamInterface<OpenCase> {};

TEST_P(ExeOpenTest, HandsOutTheRecordOrRefuses) {
    const OpenCase& c = GetParam();
    ExeSpec recipe;
    recipe.description = "@#Test:1.2.3#@fixture";
    // The shape runs after the defaults are set, so a row can override any of them, the
    // description included.
    c.shape(recipe);
    const std::string path =
        sandbox.write("test.exe", testsupport::buildExe(recipe).bytes).string();

    // Taken after the file is written, so the difference at the end comes from the reader's own
    // calls.
    const int before = openDescriptors();
    ExeInfo untouched{};
    // The result pointer starts at a local record instead of null, so a refused open that stores
    // anything at all, even null, is noticed.
    ExeInfo* info = &untouched;
    // This has to be an ASSERT: the code below dereferences info on the strength of this result.
    ASSERT_EQ(exeOpen(path.c_str(), &info), c.rc);
    if (c.rc != NO_ERROR) {
        EXPECT_EQ(info, &untouched);
        EXPECT_EQ(openDescriptors(), before);
        return;
    }
    // Success must replace the pointer; otherwise the checks below would read the local record,
    // and exeClose would be handed a stack object.
    ASSERT_NE(info, &untouched);
    EXPECT_NE(info->file, 0u);
    EXPECT_EQ(info->format, c.format);
    EXPECT_EQ(info->targetOs, c.targetOs);
    EXPECT_EQ(info->is32Bit, c.is32Bit);
    EXPECT_EQ(info->dosHeader != nullptr, c.hasDosHeader);
    EXPECT_EQ(info->linearHeader != nullptr, c.hasLinearHeader);
    // Opening reads the headers only; the description stays null until exeReadDescription is
    // called.
    EXPECT_EQ(info->description, nullptr);
    EXPECT_EQ(exeClose(info), NO_ERROR);
    EXPECT_EQ(openDescriptors(), before);
}

// The case name becomes part of the test name, so each one must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Shapes, ExeOpenTest, ::testing::ValuesIn(openCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ExeRecordTest : public testsupport::SandboxTest {};

// The probe's records read back what the image writer put into them, and both sit at the
// published positions of the file: 24 and 60 of the DOS header, 10 and 136 of the linear one.
TEST_F(ExeRecordTest, RecordsReadWhatTheWriterWrote) {
    // Each value differs from what a careless reader would get by luck: 0x90 is not the default
    // 128, OS type 4 does not give the usual OS/2, and the bytes of 0x1234 and 0x01020304 all
    // differ, so a swapped order or a wrong width shows.
    ExeSpec recipe;
    recipe.relocOffset = 0x1234;
    recipe.newHeaderPos = 0x90;
    recipe.osType = 4;
    // This position lies far outside the file, which does not hurt here because exeOpen never goes
    // to the name table.
    recipe.nameTablePos = 0x01020304;
    const std::vector<unsigned char> bytes = testsupport::buildExe(recipe).bytes;
    const std::string path = sandbox.write("a.exe", bytes).string();
    ExeInfo* info = nullptr;
    ASSERT_EQ(exeOpen(path.c_str(), &info), NO_ERROR);
    EXPECT_EQ(info->dosHeaderRead, 64u);
    EXPECT_EQ(info->linearHeaderRead, 196u);
    EXPECT_EQ(info->dosHeader->signature, EXE_DOS_SIGNATURE);
    EXPECT_EQ(info->dosHeader->relocOffset, 0x1234);
    EXPECT_EQ(info->dosHeader->newHeader, 0x90u);
    EXPECT_EQ(std::string(info->linearHeader->signature, 2), "LX");
    EXPECT_EQ(info->linearHeader->osType, 4);
    EXPECT_EQ(info->linearHeader->nameTable, 0x01020304u);
    EXPECT_EQ(info->targetOs, EXE_OS_WIN386);
    EXPECT_EQ(exeClose(info), NO_ERROR);

    // From here on the raw bytes are checked without the reader. If writer and reader shared the
    // same wrong offset, the record checks above would still pass. The size is asserted first
    // because the lambda indexes without a bounds check.
    ASSERT_GE(bytes.size(), 0x90u + 196);
    // Reads n bytes as a little-endian number, starting at the highest byte. For n = 2 at 24 the
    // bytes are 0x34, 0x12: v becomes 0x12, then 0x12 << 8 | 0x34 = 0x1234.
    const auto le = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = n; i-- > 0;)
            v = v << 8 | bytes[at + i];
        return v;
    };
    // 'M' is 0x4D and 'Z' is 0x5A; the first byte is the low one, hence 0x5A4D.
    EXPECT_EQ(le(0, 2), 0x5A4Du);
    EXPECT_EQ(le(24, 2), 0x1234u);
    EXPECT_EQ(le(60, 4), 0x90u);
    EXPECT_EQ(le(0x90, 2), 'L' | 'X' << 8);
    EXPECT_EQ(bytes[0x90 + 10], 4);
    EXPECT_EQ(le(0x90 + 136, 4), 0x01020304u);
}

// "LE" and "LX" give the same record from the same header bytes; only the signature differs.
TEST_F(ExeRecordTest, LeAndLxAreAlike) {
    ExeSpec lx, le;
    lx.description = le.description = "@#V:1.2.3#@t";
    le.linearSignature = "LE";
    const std::string lxPath = sandbox.write("lx.exe", testsupport::buildExe(lx).bytes).string();
    const std::string lePath = sandbox.write("le.exe", testsupport::buildExe(le).bytes).string();
    // Both records are open at the same time, so this also fails if the reader kept its result in
    // shared storage.
    ExeInfo *a = nullptr, *b = nullptr;
    ASSERT_EQ(exeOpen(lxPath.c_str(), &a), NO_ERROR);
    ASSERT_EQ(exeOpen(lePath.c_str(), &b), NO_ERROR);
    ASSERT_EQ(exeReadDescription(a), NO_ERROR);
    ASSERT_EQ(exeReadDescription(b), NO_ERROR);
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a->linearHeader);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b->linearHeader);
    // Skips the two signature bytes, the only ones allowed to differ, and compares the rest of the
    // header.
    EXPECT_EQ(std::memcmp(x + 2, y + 2, EXE_LINEAR_HEADER_SIZE - 2), 0);
    EXPECT_EQ(a->format, b->format);
    EXPECT_EQ(a->targetOs, b->targetOs);
    EXPECT_STREQ(a->description, b->description);
    EXPECT_STREQ(a->version, b->version);
    // Closing releases the record with its headers and strings, so it has to come after the last
    // comparison through a, b, x and y.
    exeClose(a);
    exeClose(b);
}

// DosOpen refuses to create the file: a missing file is "open failed", a missing directory
// "path not found".
TEST_F(ExeRecordTest, MissingFileWritesNothing) {
    const int before = openDescriptors();
    // One local record serves all three calls, since none of them may write to the result.
    ExeInfo untouched{};
    ExeInfo* info = &untouched;
    EXPECT_EQ(exeOpen((sandbox / "none.exe").c_str(), &info), ERROR_OPEN_FAILED);
    EXPECT_EQ(exeOpen((sandbox / "no" / "none.exe").c_str(), &info), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(exeOpen(sandbox.path().c_str(), &info), ERROR_ACCESS_DENIED); // a directory
    EXPECT_EQ(info, &untouched);
    EXPECT_EQ(openDescriptors(), before);
}

// Random bytes behind a valid "MZ" and a new-header position inside the file: every file opens
// as one of the two formats or is refused with 191, describes or fails with a code, and
// leaves nothing open.
TEST_F(ExeRecordTest, RandomFilesGiveACodeOrARecord) {
    // The fixed seed makes every run use the same files: the standard fixes the output of mt19937,
    // and plain % is used because the library distributions may differ between implementations. A
    // round number in a failure message can therefore be reproduced.
    std::mt19937 random(20261222);
    const std::string path = (sandbox / "r.exe").string();
    const int before = openDescriptors();
    for (int round = 0; round < 300; ++round) {
        // Sizes run from 0 to 599, so some files are shorter than a DOS header and others reach
        // past the place of a default name table at 324.
        std::vector<unsigned char> bytes(random() % 600);
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(random());
        // Even rounds of sufficient size get a plausible DOS header; the rest stay pure noise. The
        // size check is needed because the header writes reach byte 63.
        if (bytes.size() >= 64 && round % 2 == 0) {
            // Only the low byte of the relocation offset is set. Byte 25 stays random, but the
            // offset is 64 + 256 * that byte, so it is never below 64 and the file is not taken
            // for a DOS program.
            bytes[0] = 'M', bytes[1] = 'Z', bytes[24] = 64;
            // The position is cut to its low byte, for example 300 becomes 44. That can only make
            // it smaller, so it stays inside the file, though it may fall within the DOS header
            // itself.
            bytes[60] = static_cast<unsigned char>(random() % bytes.size()), bytes[61] = 0;
            bytes[62] = bytes[63] = 0;
            if (round % 4 == 0 && bytes.size() > bytes[60] + 1u)
                bytes[bytes[60]] = 'L', bytes[bytes[60] + 1] = 'X';
        }
        sandbox.write("r.exe", bytes);
        ExeInfo* info = nullptr;
        const APIRET rc = exeOpen(path.c_str(), &info);
        if (rc != NO_ERROR) {
            EXPECT_EQ(rc, ERROR_INVALID_EXE_SIGNATURE) << "round " << round;
            // A refused open hands out no record, so there is nothing to close.
            continue;
        }
        EXPECT_TRUE(info->format == EXE_FORMAT_DOS || info->format == EXE_FORMAT_LINEAR);
        // Failing to describe is a valid outcome for noise; only a success without a description
        // is wrong. The record must close in both cases.
        if (exeReadDescription(info) == NO_ERROR) {
            EXPECT_NE(info->description, nullptr);
        }
        EXPECT_EQ(exeClose(info), NO_ERROR);
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(ExeRecordTest, MissingArgumentsGive87) {
    // The file is a valid installer, so the null result pointer is the only reason for a refusal,
    // and the descriptor count shows whether the file was left open for it.
    const std::string path =
        sandbox.write("a.exe", testsupport::makeInstallerExe("1.0.0")).string();
    const int before = openDescriptors();
    EXPECT_EQ(exeOpen(path.c_str(), nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(exeReadDescription(nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(exeClose(nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(openDescriptors(), before);
}

// Positions above 2 GiB cannot be passed to the signed file-pointer call; the platform's code
// comes back unchanged and nothing stays open.
TEST_F(ExeRecordTest, NewHeaderPositionAbove2GiB) {
    ExeSpec recipe;
    // The smallest position that goes wrong: as a signed 32-bit number 0x80000000 is -2147483648.
    recipe.newHeaderPos = 0x80000000u;
    recipe.linearSignature = "";
    const std::string path = sandbox.write("a.exe", testsupport::buildExe(recipe).bytes).string();
    const int before = openDescriptors();
    ExeInfo* info = nullptr;
    EXPECT_EQ(exeOpen(path.c_str(), &info), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(openDescriptors(), before);
}

// A row for exeReadDescription: rc is the code of that call, while exeOpen must succeed for every
// row.
struct DescriptionCase {
    const char* name;
    std::function<void(ExeSpec&)> shape;
    APIRET rc;
    std::string description; // expected when rc is 0
};

// 255 is the longest text that the single length byte can announce. This must stay above
// descriptionCases: objects in one file are initialized in order, and the table copies the string.
const std::string longText(255, 'd');

// The rows separate three kinds of bad position. 0 means no table, 0x10000000 seeks well but finds
// no data, and both give ERROR_INVALID_DATA; 0xFFFFFFF0 is -16 as a signed number, so the seek
// itself fails and its code is passed on. A cut at 128 + 196 = 324 ends the file exactly where the
// length byte would be. The DOS row opens normally and is refused only here, as it has no linear
// header.
const DescriptionCase descriptionCases[] = {
    {"Installer", [](ExeSpec&) {}, NO_ERROR, "@#Tamsel:0.9.16#@Tamsel installer"},
    {"NoDosStub", [](ExeSpec& s) { s.dosStub = false; }, NO_ERROR,
     "@#Tamsel:0.9.16#@Tamsel installer"},
    {"Length255", [](ExeSpec& s) { s.description = longText; }, NO_ERROR, longText},
    {"Length1", [](ExeSpec& s) { s.description = "x"; }, NO_ERROR, "x"},
    {"Length0", [](ExeSpec& s) { s.lengthByte = 0; }, ERROR_INVALID_DATA, ""},
    {"NoNameTable", [](ExeSpec& s) { s.nameTablePos = 0; }, ERROR_INVALID_DATA, ""},
    {"NameTableBeyondEnd", [](ExeSpec& s) { s.nameTablePos = 0x10000000; }, ERROR_INVALID_DATA, ""},
    {"NameTableCutAtLengthByte", [](ExeSpec& s) { s.cutAt = LINEAR + 196; }, ERROR_INVALID_DATA,
     ""},
    // The length byte runs past the end: what the file did not deliver reads as zero bytes,
    // so the text ends where the file does.
    {"LengthPastEnd",
     [](ExeSpec& s) {
         // The table starts at 324: the length byte, then "abc" at 325 to 327. Cutting at 328
         // keeps just these four bytes while the length claims 200, so the other 197 read as zeros
         // and the C string ends after "abc".
         s.description = "abc";
         s.lengthByte = 200;
         s.cutAt = LINEAR + 196 + 4;
     },
     NO_ERROR, "abc"},
    // A header cut short inside its name-table field never yields a table position.
    {"LinearHeaderCutShort", [](ExeSpec& s) { s.cutAt = LINEAR + 136; }, ERROR_INVALID_DATA, ""},
    {"DosExecutable", [](ExeSpec& s) { s.relocOffset = 63; }, ERROR_INVALID_EXE_SIGNATURE, ""},
    {"NameTableAbove2GiB", [](ExeSpec& s) { s.nameTablePos = 0xFFFFFFF0u; }, ERROR_NEGATIVE_SEEK,
     ""},
};

void PrintTo(const DescriptionCase& c, std::ostream* os) {
    *os << c.name;
}

class ExeDescriptionTest : public testsupport::SandboxTest,
                           public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(ExeDescriptionTest, ReadsTheFirstNameTableEntry) {
    const DescriptionCase& c = GetParam();
    ExeSpec recipe;
    recipe.description = "@#Tamsel:0.9.16#@Tamsel installer";
    c.shape(recipe);
    const std::string path = sandbox.write("t.exe", testsupport::buildExe(recipe).bytes).string();
    const int before = openDescriptors();
    ExeInfo* info = nullptr;
    // Opening has to work even for rows with a broken name table, since the table is first looked
    // at by exeReadDescription.
    ASSERT_EQ(exeOpen(path.c_str(), &info), NO_ERROR);
    ASSERT_EQ(exeReadDescription(info), c.rc);
    if (c.rc == NO_ERROR) {
        ASSERT_NE(info->description, nullptr);
        EXPECT_EQ(std::string(info->description), c.description);
    } else {
        // The record stays usable after a failed read; only the description is absent.
        EXPECT_EQ(info->description, nullptr);
        EXPECT_EQ(info->vendor, nullptr);
    }
    // Closing must work after a failed description read too, and must give back the descriptor.
    EXPECT_EQ(exeClose(info), NO_ERROR);
    EXPECT_EQ(openDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ExeDescriptionTest, ::testing::ValuesIn(descriptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The description read also splits it.
TEST_F(ExeRecordTest, DescriptionIsSplit) {
    // The two blanks in front of the text are deliberate: the description keeps them behind "#@",
    // and the split has to drop them from descriptionText.
    const std::string path =
        sandbox.write("t.exe", testsupport::makeInstallerExe("0.9.16", "  Tamsel installer"))
            .string();
    ExeInfo* info = nullptr;
    ASSERT_EQ(exeOpen(path.c_str(), &info), NO_ERROR);
    ASSERT_EQ(exeReadDescription(info), NO_ERROR);
    // The vendor is what stands between "@#" and the colon, the version what stands between the
    // colon and "#@".
    EXPECT_STREQ(info->vendor, "Tamsel");
    EXPECT_STREQ(info->version, "0.9.16");
    EXPECT_STREQ(info->descriptionText, "Tamsel installer");
    EXPECT_EQ(exeClose(info), NO_ERROR);
}

} // namespace
