// The user profile read from a real INI file.
#include "platform/os2.h"
#include "tests/platform/files/fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

using platformtest::DriveSandboxTest;

// Reads values from real INI files through PrfQueryProfileString and checks the text, the returned
// length and the bytes past the buffer. USER_INI names the file, and without it a fixed place
// under HOME is used; setup clears the first and points the second at the sandbox, so the profile
// of whoever runs the tests plays no part. Most tests query directly, but files that could block a
// read are queried in a forked child. The length counts the terminating zero, so 1 means an empty
// string and 0 means nothing was returned.
class PlatformFilesProfile : public DriveSandboxTest {
  protected:
    void SetUp() override {
        DriveSandboxTest::SetUp();
        setEnv("USER_INI", nullptr);
        setEnv("HOME", root.c_str());
    }
    void useProfile(const std::string& content) {
        setEnv("USER_INI", sandbox.write("os2user.ini", content).c_str());
    }
    // The value and the returned length; the buffer past the copy must stay untouched.
    std::string query(const char* app, const char* key, const char* def, ULONG size, ULONG& length,
                      HINI hini = HINI_USERPROFILE) {
        // Larger than any size the tests pass, so there are always marked bytes behind the part
        // the call may use.
        char buf[300];
        std::memset(buf, '#', sizeof(buf));
        length = PrfQueryProfileString(hini, app, key, def, buf, size);
        for (std::size_t i = size; i < sizeof(buf); ++i)
            EXPECT_EQ(buf[i], '#') << "written past the buffer at " << i;
        // With length 0 the buffer may hold no terminating zero, so it must not be read as a
        // string.
        return length ? std::string(buf) : std::string("<nothing>");
    }
};

// Path also stands in an earlier section, so a search that ignored sections would return "wrong".
// The blanks around the equals sign are not part of the value.
const char* const profileText = "; user profile\n"
                                "[Other]\n"
                                "Path=wrong\n"
                                "[Tamsel]\n"
                                "Path = C:\\Programs\\Tamsel\n"
                                "Empty=\n";

TEST_F(PlatformFilesProfile, FindsTheValueWithoutRegardToCase) {
    useProfile(profileText);
    ULONG length = 0;
    EXPECT_EQ(query("Tamsel", "Path", "", 260, length), "C:\\Programs\\Tamsel");
    EXPECT_EQ(length, std::strlen("C:\\Programs\\Tamsel") + 1);
    EXPECT_EQ(query("TAMSEL", "path", "", 260, length), "C:\\Programs\\Tamsel");
    // A key that is present but empty wins over the default.
    EXPECT_EQ(query("Tamsel", "Empty", "dflt", 260, length), "");
    EXPECT_EQ(length, 1u);
}

TEST_F(PlatformFilesProfile, MissingPiecesGiveTheDefault) {
    ULONG length = 0;
    EXPECT_EQ(query("Tamsel", "Path", "dflt", 260, length), "dflt"); // no file at all
    EXPECT_EQ(length, 5u);
    useProfile(profileText);
    EXPECT_EQ(query("Nothing", "Path", "dflt", 260, length), "dflt");
    EXPECT_EQ(query("Tamsel", "Nothing", "", 260, length), "");
    EXPECT_EQ(length, 1u);
    // A null default gives length 0, while the empty default above gives an empty string of length
    // 1.
    EXPECT_EQ(query("Tamsel", "Nothing", nullptr, 260, length), "<nothing>");
    EXPECT_EQ(length, 0u);
}

TEST_F(PlatformFilesProfile, TruncatesToTheBuffer) {
    useProfile(profileText);
    ULONG length = 0;
    // Six bytes hold five characters and the zero. The length returned is what was copied, not the
    // 19 the full value would need.
    EXPECT_EQ(query("Tamsel", "Path", "", 6, length), "C:\\Pr");
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(query("Tamsel", "Path", "", 1, length), "");
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(query("Tamsel", "Path", "", 0, length), "<nothing>");
    EXPECT_EQ(length, 0u);
}

TEST_F(PlatformFilesProfile, DefaultLocationIsUnderHome) {
    sandbox.write(".os2stub/os2user.ini", "[Tamsel]\nPath=D:\\Home\n");
    ULONG length = 0;
    EXPECT_EQ(query("Tamsel", "Path", "", 260, length), "D:\\Home");
    useProfile("[Tamsel]\nPath=E:\\Named\n"); // USER_INI wins
    EXPECT_EQ(query("Tamsel", "Path", "", 260, length), "E:\\Named");
}

TEST_F(PlatformFilesProfile, MalformedLinesAreSkipped) {
    useProfile("garbage without equals\n[broken\n\x01\x02\xff\n[Tamsel]\nPath=C:\\T\n");
    ULONG length = 0;
    EXPECT_EQ(query("Tamsel", "Path", "", 260, length), "C:\\T");
    // The explicit length is needed because the data starts with zero bytes, where a plain C
    // string would end.
    useProfile(std::string("\0\0\0binary\xff\xfe", 12));
    EXPECT_EQ(query("Tamsel", "Path", "dflt", 260, length), "dflt");
}

// Queried in a child with a deadline, so that a profile that blocks the read fails the test
// instead of hanging it: the value, or "<hung>".
std::string queryWithin(int limitMs) {
    int fds[2];
    if (::pipe(fds) != 0)
        return "<no pipe>";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL); // a read that blocks ends with the test
        char buf[64] = {};
        PrfQueryProfileString(HINI_USERPROFILE, "Tamsel", "Path", "dflt", buf, sizeof buf);
        // Sends the text without its zero; the parent takes the length from the read.
        ssize_t put = ::write(fds[1], buf, std::strlen(buf));
        ::_exit(put < 0 ? 1 : 0);
    }
    ::close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    std::string value = "<hung>";
    // A poll result of 0 means the deadline passed and leaves "<hung>". A child that dies without
    // writing closes the pipe, which wakes the poll and gives an empty value instead.
    if (pid > 0 && ::poll(&p, 1, limitMs) == 1) {
        char buf[64] = {};
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        value.assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    ::close(fds[0]);
    // Killing first keeps waitpid from blocking on a stuck child. A child that has already ended
    // keeps its pid until it is waited for, so the signal cannot hit another process.
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return value;
}

TEST_F(PlatformFilesProfile, AProfileThatIsNoRegularFileCountsAsMissing) {
    // This device never reaches an end, so reading the whole file would not finish.
    setEnv("USER_INI", "/dev/zero");
    EXPECT_EQ(queryWithin(5000), "dflt");
    const std::filesystem::path fifo = root / "fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The order matters: a non-blocking open for writing fails while the pipe has no reader. With
    // the writer held open and silent, a blocking read would wait for ever.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    setEnv("USER_INI", fifo.c_str());
    EXPECT_EQ(queryWithin(5000), "dflt");
    ::close(writer);
    ::close(reader);
    setEnv("USER_INI", root.c_str());
    EXPECT_EQ(queryWithin(5000), "dflt");
    // A link to a regular profile is read as ever.
    sandbox.write("real.ini", "[Tamsel]\nPath=C:\\Linked\n");
    std::filesystem::create_symlink(root / "real.ini", root / "link.ini");
    setEnv("USER_INI", (root / "link.ini").c_str());
    EXPECT_EQ(queryWithin(5000), "C:\\Linked");
}

TEST_F(PlatformFilesProfile, OnlyTheUserProfileIsKnown) {
    useProfile(profileText);
    ULONG length = 7;
    // An unknown handle does not even give the default.
    EXPECT_EQ(query("Tamsel", "Path", "dflt", 260, length, 0x1234), "<nothing>");
    EXPECT_EQ(length, 0u);
}

} // namespace
