// The case-insensitive lookup with its index of directory names, against a plain scan of the
// directory: the same answers on a table of directory contents, the same answers when another
// process changes the directory between two lookups, and one listing for many lookups.
#include "platform/posix/nameindex.h"
#include "platform/rtfile.h"
#include "tests/platform/files/fixture.h"
#include "tests/support/child.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platformtest::DriveSandboxTest;

// The answer the lookup must give, by reading the whole directory: the exact spelling when an
// entry has it, else the first entry in the directory's order that equals the name without
// regard to ASCII case; "" when none does.
std::string plainScan(const fs::path& dir, const std::string& name) {
    DIR* d = opendir(dir.c_str());
    if (!d)
        return "";
    std::string first;
    while (const dirent* e = readdir(d)) {
        const std::string entry = e->d_name;
        if (entry == name) {
            closedir(d);
            return entry;
        }
        if (first.empty() && entry.size() == name.size()) {
            bool same = true;
            for (std::size_t i = 0; i < name.size() && same; ++i) {
                const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
                same = lower(entry[i]) == lower(name[i]);
            }
            if (same)
                first = entry;
        }
    }
    closedir(d);
    return first;
}

std::string byDescriptor(const fs::path& dir, const std::string& name) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << dir;
    std::string found;
    const bool any = os2posix::lookupNoCase(fd, name, found);
    close(fd);
    return any ? found : "";
}

std::string byPath(const fs::path& dir, const std::string& name) {
    std::string found;
    return os2posix::lookupNoCaseIn(dir.string(), name, found) ? found : "";
}

// Waits until a change of dir must give it a new change time, so that a listing taken now is
// trusted until the directory changes.
void settle(const fs::path& dir) {
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    for (int i = 0; i < 3000; ++i) {
        timespec now;
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        const bool later = st.st_ctim.tv_nsec == 0 ? now.tv_sec > st.st_ctim.tv_sec + 2
                                                   : now.tv_sec > st.st_ctim.tv_sec ||
                                                         (now.tv_sec == st.st_ctim.tv_sec &&
                                                          now.tv_nsec > st.st_ctim.tv_nsec);
        if (later)
            return;
        usleep(1000);
    }
    FAIL() << "the clock did not pass the change time of " << dir;
}

// Runs a command line as another process, in dir, and waits for it.
void inOtherProcess(const fs::path& dir, const std::string& command) {
    const testsupport::ChildRun run =
        testsupport::runShell("cd " + testsupport::shellQuoted(dir.string()) + " && " + command);
    ASSERT_EQ(run.end.exitStatus(), 0) << command << ": " << run.err;
}

class PlatformNameIndex : public DriveSandboxTest {
  protected:
    void SetUp() override {
        DriveSandboxTest::SetUp();
        os2posix::resetNameIndex();
        dir = root / "d";
        fs::create_directories(dir);
    }
    void TearDown() override {
        os2posix::resetNameIndex();
        DriveSandboxTest::TearDown();
    }
    void fill(const std::vector<std::string>& names) {
        for (const std::string& n : names) {
            if (n.back() == '/')
                fs::create_directory(dir / n.substr(0, n.size() - 1));
            else
                sandbox.write("d/" + n, "x");
        }
    }
    fs::path dir;
};

struct LookupCase {
    const char* label;
    std::vector<std::string> entries; // a trailing "/" makes a directory
    std::vector<std::string> names;   // each looked up
};

void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.label;
}

const LookupCase lookupCases[] = {
    {"Exact", {"tamsel.exe", "other"}, {"tamsel.exe", "other"}},
    {"OtherCase", {"tamsel.exe", "Help/"}, {"TAMSEL.EXE", "Tamsel.Exe", "help", "HELP"}},
    {"SeveralVariants",
     {"readme", "README", "ReadMe", "x"},
     {"readme", "README", "ReadMe", "rEADME", "X"}},
    {"Missing", {"tamsel.exe"}, {"tamsel.ex", "tamsel.exe2", "amsel.exe", ""}},
    {"OnlyAsciiFolds", {"\xc3\xa9t\xc3\xa9", "a\xc3\xa9"}, {"\xc3\x89T\xc3\x89", "A\xc3\xa9"}},
    {"DotNames", {".hidden", "..x"}, {".HIDDEN", "..X", ".", ".."}},
    {"Empty", {}, {"anything"}},
};

class PlatformNameIndexTable : public PlatformNameIndex,
                               public ::testing::WithParamInterface<LookupCase> {};

// Once in a directory changed a moment ago (listed again at every lookup), once after it has
// settled (answered from one listing).
TEST_P(PlatformNameIndexTable, AnswersAsThePlainScan) {
    fill(GetParam().entries);
    for (int round = 0; round < 2; ++round) {
        if (round == 1)
            settle(dir);
        for (int pass = 0; pass < 2; ++pass)
            for (const std::string& name : GetParam().names) {
                const std::string want = plainScan(dir, name);
                EXPECT_EQ(byDescriptor(dir, name), want) << name << " round " << round;
                EXPECT_EQ(byPath(dir, name), want) << name << " round " << round;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Contents, PlatformNameIndexTable, ::testing::ValuesIn(lookupCases),
                         [](const ::testing::TestParamInfo<LookupCase>& info) {
                             return std::string(info.param.label);
                         });

struct ChangeCase {
    const char* label;
    std::vector<std::string> before;
    const char* change; // a command line, run by another process in the directory
    std::vector<std::string> names;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.label;
}

void touch(const fs::path& p) {
    std::FILE* f = std::fopen(p.c_str(), "w");
    if (f)
        std::fclose(f);
}

const ChangeCase changeCases[] = {
    {"Created", {"a", "b"}, "touch Tamsel.exe", {"TAMSEL.EXE"}},
    {"Removed", {"Tamsel.exe", "b"}, "rm Tamsel.exe", {"TAMSEL.EXE", "tamsel.exe"}},
    {"Renamed",
     {"Tamsel.exe"},
     "mv Tamsel.exe tamsel.EXE",
     {"TAMSEL.EXE", "Tamsel.exe", "tamsel.EXE"}},
    {"ExactSpellingAdded", {"TAMSEL.EXE"}, "touch tamsel.exe", {"tamsel.exe", "Tamsel.Exe"}},
    {"DirectoryReplacedByAFile", {"Help/"}, "rmdir Help && touch hELP", {"HELP", "help"}},
    // Only the change time tells: the modification time is put back as it was.
    {"RenamedWithTheModificationTimeBack",
     {"Tamsel.exe"},
     "t=$(stat -c %y .) && mv Tamsel.exe Other.exe && touch -m -d \"$t\" .",
     {"TAMSEL.EXE", "OTHER.EXE"}},
};

class PlatformNameIndexChange : public PlatformNameIndex,
                                public ::testing::WithParamInterface<ChangeCase> {};

// The first lookups list the directory, just filled or settled; another process changes it
// right after; the next lookup must see the change, by descriptor and by path.
TEST_P(PlatformNameIndexChange, NextLookupSeesIt) {
    const ChangeCase& c = GetParam();
    for (int variant = 0; variant < 4; ++variant) {
        const bool byDesc = variant & 1;
        const bool settled = variant & 2;
        const std::string what = std::string(byDesc ? " by descriptor" : " by path") +
                                 (settled ? ", settled" : ", just filled");
        os2posix::resetNameIndex();
        fs::remove_all(dir);
        fs::create_directories(dir);
        fill(c.before);
        if (settled)
            settle(dir);
        const auto lookup = byDesc ? byDescriptor : byPath;
        for (const std::string& name : c.names)
            ASSERT_EQ(lookup(dir, name), plainScan(dir, name)) << name << what;
        if (settled) {
            ASSERT_EQ(os2posix::nameIndexScans(), 1u) << what;
        }
        inOtherProcess(dir, c.change);
        for (const std::string& name : c.names)
            EXPECT_EQ(lookup(dir, name), plainScan(dir, name)) << name << what;
    }
}

INSTANTIATE_TEST_SUITE_P(ByAnotherProcess, PlatformNameIndexChange,
                         ::testing::ValuesIn(changeCases),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) {
                             return std::string(info.param.label);
                         });

// Many lookups in a large settled directory cost one listing, and so do our own creations and
// removals there, which later lookups find; a change by another process is seen, and once the
// directory has settled again costs one more listing.
TEST_F(PlatformNameIndex, OneListingForManyLookupsAndOurOwnChanges) {
    constexpr int N = 3000;
    for (int i = 0; i < N; ++i)
        touch(dir / ("file" + std::to_string(i) + ".txt"));
    settle(dir);
    const int dirHandle = rtOpenDir(dir.c_str());
    ASSERT_GE(dirHandle, 3);
    for (int i = 0; i < N; ++i) {
        std::string found;
        ASSERT_TRUE(os2posix::lookupNoCase(dirHandle, "FILE" + std::to_string(i) + ".TXT", found));
        ASSERT_EQ(found, "file" + std::to_string(i) + ".txt");
    }
    for (int i = 0; i < 500; ++i) {
        const int h =
            rtCreateAt(dirHandle, ("New" + std::to_string(i)).c_str(), 0, RT_S_IREAD | RT_S_IWRITE);
        ASSERT_GE(h, 3) << i;
        rtClose(h);
        ASSERT_EQ(rtRemoveAt(dirHandle, ("FILE" + std::to_string(i) + ".txt").c_str()), 0) << i;
    }
    EXPECT_EQ(os2posix::nameIndexScans(), 1u);
    settle(dir); // else a change in the clock tick of our own last one could go unseen
    inOtherProcess(dir, "touch Other");
    settle(dir); // so that the one listing after the change is trusted
    for (const char* name : {"OTHER", "NEW0", "new499", "file0.txt", "FILE500.TXT"})
        EXPECT_EQ(byDescriptor(dir, name), plainScan(dir, name)) << name;
    EXPECT_EQ(byDescriptor(dir, "OTHER"), "Other");
    EXPECT_EQ(byDescriptor(dir, "new0"), "New0");
    EXPECT_EQ(byDescriptor(dir, "file0.txt"), "");
    EXPECT_EQ(os2posix::nameIndexScans(), 2u);
    // Extracting a file of that name in another case rewrites the other process's file.
    inOtherProcess(dir, "touch Later");
    const int h = rtCreateAt(dirHandle, "LATER", 0, RT_S_IREAD | RT_S_IWRITE);
    ASSERT_GE(h, 3);
    rtClose(h);
    EXPECT_EQ(plainScan(dir, "LATER"), "Later");
    rtClose(dirHandle);
}

// A directory held by a handle keeps its index, however many others are looked in: creations
// that go round more held directories than the indexes kept of the others list each once.
TEST_F(PlatformNameIndex, HeldDirectoriesKeepTheirIndex) {
    constexpr int DIRS = 80;
    const int dirHandle = rtOpenDir(dir.c_str());
    ASSERT_GE(dirHandle, 3);
    std::vector<int> held;
    for (int i = 0; i < DIRS; ++i) {
        held.push_back(rtOpenDirAt(dirHandle, ("s" + std::to_string(i)).c_str(), 1));
        ASSERT_GE(held.back(), 3) << i;
    }
    std::size_t afterFirstRound = 0;
    for (int round = 0; round < 4; ++round) {
        for (int h : held) {
            const int f =
                rtCreateAt(h, ("f" + std::to_string(round)).c_str(), 0, RT_S_IREAD | RT_S_IWRITE);
            ASSERT_GE(f, 3);
            rtClose(f);
        }
        if (round == 0)
            afterFirstRound = os2posix::nameIndexScans();
    }
    EXPECT_GE(afterFirstRound, static_cast<std::size_t>(DIRS));
    EXPECT_EQ(os2posix::nameIndexScans(), afterFirstRound);
    for (int h : held)
        rtClose(h);
    rtClose(dirHandle);
    EXPECT_EQ(plainScan(dir / "s79", "F3"), "f3");
}

// The calls by directory handle take one component; anything else changes nothing.
TEST_F(PlatformNameIndex, HandleCallsRefuseWhatIsNoComponent) {
    const int dirHandle = rtOpenDir(dir.c_str());
    ASSERT_GE(dirHandle, 3);
    for (const char* name : {"", ".", "..", "a\\b", "a/b", "\\a"}) {
        EXPECT_EQ(rtOpenDirAt(dirHandle, name, 1), -1) << name;
        EXPECT_EQ(rtCreateAt(dirHandle, name, 0, RT_S_IREAD | RT_S_IWRITE), -1) << name;
        EXPECT_EQ(rtRemoveAt(dirHandle, name), -1) << name;
    }
    rtClose(dirHandle);
    EXPECT_EQ(sandbox.listing(), (std::vector<std::string>{"d/"}));
}

} // namespace
