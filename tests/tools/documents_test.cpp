// What arcbuild's --help, its manual page and the README say of it, checked against the code
// they quote: the installer's files come from one list, and the manual's synopsis shows every
// option that --help lists.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "archive/installer.h"
#include "tests/support/sandbox.h"
#include "tests/tools/tool_run.h"
#include "tools/common/names.h"

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Text with the markup of roff and Markdown taken out and every run of blanks made one space.
std::string plain(const std::string& text) {
    std::string out = std::regex_replace(text, std::regex("\\\\f[BIR]|\\\\&|`"), "");
    out = std::regex_replace(out, std::regex("\\\\-"), "-");
    return std::regex_replace(out, std::regex("\\s+"), " ");
}

std::string manualPage() {
    return fileText(std::string(MAN_DIR) + "/arcbuild.1");
}

// The README's section that starts with heading, up to the next heading of its level.
std::string readmeSection(const std::string& heading) {
    const std::string readme = fileText(README_PATH);
    const std::size_t at = readme.find("\n" + heading + "\n");
    EXPECT_NE(at, std::string::npos) << heading;
    if (at == std::string::npos)
        return "";
    const std::size_t end = readme.find("\n## ", at + 1);
    return readme.substr(at, end == std::string::npos ? end : end - at);
}

class ArcbuildDocuments : public testsupport::SandboxTest {};

TEST_F(ArcbuildDocuments, QuoteTheOneListOfTheInstallersFiles) {
    const tooltest::ToolRun help =
        tooltest::runTool(ARCBUILD_PATH, {"--help"}, sandbox.path().string());
    ASSERT_EQ(help.status, 0);
    const std::string list = names::installerFileList(true);
    EXPECT_NE(plain(help.out).find(list), std::string::npos) << help.out;
    EXPECT_NE(plain(manualPage()).find(list), std::string::npos);
    for (const char* section : {"## For package authors", "## Tools"})
        EXPECT_NE(plain(readmeSection(section)).find(list), std::string::npos) << section;
}

TEST_F(ArcbuildDocuments, TheManualsSynopsisShowsEveryOption) {
    const tooltest::ToolRun help =
        tooltest::runTool(ARCBUILD_PATH, {"--help"}, sandbox.path().string());
    ASSERT_EQ(help.status, 0);
    const std::string roff = manualPage();
    const std::size_t from = roff.find(".SH SYNOPSIS"), to = roff.find(".SH DESCRIPTION");
    ASSERT_LT(from, to);
    const std::string synopsis = plain(roff.substr(from, to - from)) + " ";
    std::istringstream lines(help.out.substr(help.out.find("Options:\n")));
    std::string line;
    std::size_t options = 0;
    static const std::regex name("--?[A-Za-z][A-Za-z0-9-]*");
    while (std::getline(lines, line)) {
        if (line.rfind("  -", 0) != 0 && line.rfind("      --", 0) != 0)
            continue;
        const std::string head = line.substr(0, line.find("  ", 2 + line.find_first_not_of(' ')));
        bool shown = false;
        for (std::sregex_iterator it(head.begin(), head.end(), name), end; it != end; ++it)
            shown = shown || synopsis.find(" " + it->str() + " ") != std::string::npos ||
                    synopsis.find("[" + it->str() + " ") != std::string::npos ||
                    synopsis.find("[" + it->str() + "]") != std::string::npos;
        EXPECT_TRUE(shown) << head << " is not in the synopsis:\n" << synopsis;
        ++options;
    }
    EXPECT_GT(options, 15u) << help.out;
}

} // namespace
