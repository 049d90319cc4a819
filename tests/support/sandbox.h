// A per-test sandbox directory: created fresh before each test, removed after it unless the
// test failed (then it is kept for a look and its path printed).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// The directory that holds every sandbox: $OS2STUB_SANDBOX_ROOT, else the system's temporary
// directory.
std::filesystem::path sandboxRoot();

class Sandbox {
  public:
    Sandbox(); // named after the running test
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& path() const { return dir; }
    std::filesystem::path operator/(const std::string& rel) const { return dir / rel; }
    // Writes a file (parents created) and returns its path.
    std::filesystem::path write(const std::string& rel, const std::string& content) const;
    std::filesystem::path write(const std::string& rel,
                                const std::vector<unsigned char>& content) const;
    std::string read(const std::string& rel) const;
    // Every path below the sandbox, relative and sorted, directories with a trailing "/".
    std::vector<std::string> listing() const;

  private:
    std::filesystem::path dir;
};

// Test fixture that gives each test a Sandbox.
class SandboxTest : public ::testing::Test {
  protected:
    Sandbox sandbox;
};

// Sets an environment variable for the lifetime of the object and restores it afterwards.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value); // value null: unset
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name;
    bool had;
    std::string old;
};

} // namespace testsupport
