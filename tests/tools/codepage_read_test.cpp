// arcinspect --codepage N reads the names that arcbuild --codepage N stored: listed, tested,
// dumped and extracted in the reader's locale, a name that the locale cannot hold shown escaped
// and not extracted, by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"
#include "tests/tools/tool_run.h"

namespace fs = std::filesystem;

namespace {

using tooltest::ToolRun;

struct ReadCase {
    const char* label;
    const char* codePage;
    std::string name;      // in the builder's tree, UTF-8
    bool latin1;           // the reader's locale is ISO-8859-1 rather than UTF-8
    std::string shown;     // the name as -l, -t and the dump print it
    std::string extracted; // its name below out/1-App/; "" when it is not extracted
    const char* refusal;   // why -x does not extract it
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.label;
}

class CodePageRead : public testsupport::SandboxTest,
                     public ::testing::WithParamInterface<ReadCase> {
  protected:
    // A locale of ISO-8859-1, made into the sandbox: the system need not have one.
    tooltest::Env latin1Locale() {
        const fs::path dir = sandbox / "locales";
        fs::create_directories(dir);
        // A path with a separator: a bare name would go into the system's locale archive.
        const fs::path locale = dir / "en_US.ISO-8859-1";
        const ToolRun made =
            tooltest::runTool("/usr/bin/localedef",
                              {"-i", "en_US", "-f", "ISO-8859-1", locale.string()}, dir.string());
        EXPECT_TRUE(fs::is_directory(locale)) << made.out << made.err;
        // The C library keeps the LOCPATH list it builds for good; under the leak checker of
        // the sanitized build that reads as a leak of the tool's, which it is not.
        const fs::path suppressions = sandbox.write("lsan.supp", "leak:__argz_add_sep\n");
        return {{"LOCPATH", dir.string()},
                {"LC_ALL", "en_US.ISO-8859-1"},
                {"LSAN_OPTIONS", "print_suppressions=0:suppressions=" + suppressions.string()}};
    }

    ToolRun inspect(std::vector<std::string> args, const tooltest::Env& env) {
        args.insert(args.begin(), {"--codepage", GetParam().codePage});
        args.push_back("o.tsa");
        return tooltest::runTool(ARCINSPECT_PATH, args, sandbox.path().string(), env);
    }
};

TEST_P(CodePageRead, ShowsAndExtractsNamesInTheReadersLocale) {
    const ReadCase& c = GetParam();
    sandbox.write("app/" + c.name, "data");
    sandbox.write("app/plain.txt", "plain");
    const ToolRun built = tooltest::runTool(
        ARCBUILD_PATH, {"o.tsa", "--codepage", c.codePage, "--package", "1", "App", "app"},
        sandbox.path().string(), {{"LC_ALL", "C.UTF-8"}});
    ASSERT_EQ(built.status, 0) << built.err;
    fs::remove_all(sandbox / "app");
    const tooltest::Env env = c.latin1 ? latin1Locale() : tooltest::Env{{"LC_ALL", "C.UTF-8"}};

    const ToolRun l = inspect({"-l"}, env);
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_NE(l.out.find("  " + c.shown + "\n"), std::string::npos) << l.out;
    const ToolRun t = inspect({"-t"}, env);
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_NE(t.out.find("[1 App] " + c.shown + ": OK\n"), std::string::npos) << t.out;
    const ToolRun dump = inspect({}, env);
    EXPECT_NE(dump.out.find("\"" + c.shown + "\""), std::string::npos) << dump.out;

    const ToolRun x = inspect({"-x", "out"}, env);
    std::vector<std::string> files{"out/", "out/1-App/", "out/1-App/plain.txt"};
    if (!c.extracted.empty()) {
        EXPECT_EQ(x.status, 0) << x.out << x.err;
        EXPECT_EQ(sandbox.read("out/1-App/" + c.extracted), "data");
        files.push_back("out/1-App/" + c.extracted);
    } else {
        EXPECT_EQ(x.status, 1);
        EXPECT_NE(x.out.find("[1 App] " + c.shown + ": not extracted: " + c.refusal),
                  std::string::npos)
            << x.out;
        EXPECT_EQ(x.err, "arcinspect: o.tsa: 1 of 2 files not extracted\n");
    }
    std::vector<std::string> listing = sandbox.listing();
    listing.erase(std::remove_if(listing.begin(), listing.end(),
                                 [](const std::string& p) { return p.rfind("out/", 0) != 0; }),
                  listing.end());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(listing, files);
}

const std::string UMLAUTS = "\xc3\x9cn\xc3\xaf.txt";         // U-diaeresis n i-diaeresis
const std::string CYRILLIC = "\xd0\x9f\xd1\x80\xd0\xb8.txt"; // Pe er i

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// 134 bytes in the code page, 265 in UTF-8: more than a name holds.
const std::string LONG = repeated("\xc3\xa9", 100) + "/" + repeated("\xc3\xa9", 30) + ".txt";
const std::string LONG_SHOWN = repeated("\xc3\xa9", 100) + "\\" + repeated("\xc3\xa9", 30) + ".txt";
const char* const UNHELD = "this machine's encoding cannot hold its name: ";

INSTANTIATE_TEST_SUITE_P(
    Locales, CodePageRead,
    ::testing::Values(
        ReadCase{"Cp850InUtf8", "850", UMLAUTS, false, UMLAUTS, UMLAUTS, ""},
        ReadCase{"Cp866InUtf8", "866", CYRILLIC, false, CYRILLIC, CYRILLIC, ""},
        ReadCase{"Cp850InLatin1", "850", UMLAUTS, true, "\xdcn\xef.txt", "\xdcn\xef.txt", ""},
        ReadCase{"Cp866InLatin1", "866", CYRILLIC, true, "\\x8F\\xE0\\xA8.txt", "", UNHELD},
        ReadCase{"Cp850LongerThanANameInUtf8", "850", LONG, false, LONG_SHOWN, "",
                 "its name in this machine's encoding is too long"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(CodePageOption, UnknownCodePageIsAUsageError) {
    testsupport::Sandbox sandbox;
    const ToolRun r = tooltest::runTool(ARCINSPECT_PATH, {"--codepage", "99999", "-l", "o.tsa"},
                                        sandbox.path().string());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--codepage 99999: the C library's iconv knows no code page CP99999"),
              std::string::npos)
        << r.err;
}

} // namespace
