// Sends standard error into a file for the lifetime of the object, so a test can read what
// the terminal rendering wrote.
#pragma once

#include <filesystem>
#include <string>

class StderrCapture {
  public:
    explicit StderrCapture(const std::filesystem::path& file);
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // Everything written so far.
    std::string text() const;

  private:
    std::filesystem::path file;
    int saved;
};
