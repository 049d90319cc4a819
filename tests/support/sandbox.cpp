/*
 * Gives each test a private directory and undoes what the test changes in the environment. A
 * Sandbox makes its directory in the constructor, its file helpers resolve names against that
 * path, and the destructor deletes the tree unless the running test has failed. ScopedEnv saves a
 * variable on construction and puts it back on destruction, so nested objects for one variable
 * unwind in reverse order.
 */
#include "tests/support/sandbox.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

fs::path sandboxRoot() {
    const char* root = std::getenv("OS2STUB_SANDBOX_ROOT");
    // A variable that is set but empty counts as unset.
    return root && *root ? fs::path(root) : fs::temp_directory_path();
}

Sandbox::Sandbox() {
    std::string name = "os2stub-test";
    if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info())
        name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized tests have slashes in their names, which would read as directories that don't
    // exist: "Jobs/Suite.Case/One" becomes "Jobs_Suite.Case_One".
    for (char& c : name)
        if (c == '/')
            c = '_';
    fs::path base = sandboxRoot();
    fs::create_directories(base);
    std::string pattern = (base / (name + ".XXXXXX")).string();
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("cannot create sandbox " + pattern);
    dir = fs::path(buffer.data());
}

Sandbox::~Sandbox() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info && info->result() && info->result()->Failed()) {
        std::fprintf(stderr, "sandbox kept: %s\n", dir.c_str());
        return;
    }
    // Errors land in ec and are dropped, because an exception leaving a destructor would end the
    // test program.
    std::error_code ec;
    // Tests may leave directories without write permission behind; give them back first.
    for (auto it = fs::recursive_directory_iterator(
             dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Links are left out because fs::permissions follows them and would change a target that
        // may lie outside the sandbox.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
}

fs::path Sandbox::write(const std::string& rel, const std::string& content) const {
    return write(rel, std::vector<unsigned char>(content.begin(), content.end()));
}

fs::path Sandbox::write(const std::string& rel, const std::vector<unsigned char>& content) const {
    fs::path p = dir / rel;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + p.string());
    return p;
}

std::string Sandbox::read(const std::string& rel) const {
    // A file that can't be opened reads as an empty string.
    std::ifstream in(dir / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Sandbox::listing() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = fs::relative(it->path(), dir).generic_string();
        if (it->is_directory(ec) && !it->is_symlink(ec))
            rel += "/";
        out.push_back(rel);
    }
    // Directory iteration has no specified order; sorting makes listings comparable.
    std::sort(out.begin(), out.end());
    return out;
}

ScopedEnv::ScopedEnv(const char* n, const char* value) : name(n) {
    const char* current = std::getenv(n);
    had = current != nullptr;
    // Copied before the change below, since setenv or unsetenv may invalidate the pointer from
    // getenv.
    if (had)
        old = current;
    if (value)
        setenv(n, value, 1);
    else
        unsetenv(n);
}

ScopedEnv::~ScopedEnv() {
    if (had)
        setenv(name.c_str(), old.c_str(), 1);
    else
        unsetenv(name.c_str());
}

} // namespace testsupport
