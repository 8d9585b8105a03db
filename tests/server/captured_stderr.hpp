// Holds what the code under test writes to standard error, so that tests can read its log lines.

#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace qrlabel::server {

// From construction until take() (or destruction), descriptor 2 writes into a file in memory
// rather than the test's own standard error; take() puts the old one back and returns the
// bytes. A file rather than a pipe: a thread that logs more than a pipe holds must not block
// while nobody reads.
class CapturedStderr {
public:
    CapturedStderr() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        capture_ = ::memfd_create("captured-stderr", MFD_CLOEXEC);
        if (saved_ < 0 || capture_ < 0 || ::dup2(capture_, STDERR_FILENO) < 0)
            ADD_FAILURE() << "cannot capture standard error";
    }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;
    ~CapturedStderr() { take(); }

    std::string take() {
        std::string text;
        if (saved_ < 0) return text;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
        if (capture_ < 0) return text;
        char chunk[4096];
        off_t offset = 0;
        for (ssize_t n; (n = ::pread(capture_, chunk, sizeof chunk, offset)) > 0; offset += n)
            text.append(chunk, static_cast<std::size_t>(n));
        ::close(capture_);
        capture_ = -1;
        return text;
    }

private:
    int saved_ = -1;
    int capture_ = -1;
};

}  // namespace qrlabel::server
