/*
 * Points descriptor 2 at a file while the object lives, keeping a duplicate of the old target to
 * put back afterwards.
 */
#include "tests/pm/stderr_capture.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

StderrCapture::StderrCapture(const std::filesystem::path& f) : file(f) {
    std::fflush(stderr);
    saved = dup(2);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    close(fd);
}

StderrCapture::~StderrCapture() {
    // Flushed before the switch, or buffered text would go to the restored target.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
}

std::string StderrCapture::text() const {
    std::fflush(stderr);
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
