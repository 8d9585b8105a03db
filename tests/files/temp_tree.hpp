// A scratch directory tree for the file server's tests.

#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace qrlabel::files {

// A fresh directory tree under /tmp for file-server tests, removed afterwards.
class TempTree : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qrlabel-static-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(base_, ignored);
    }

    // The absolute path of `relative` inside the tree.
    std::string path(std::string_view relative) const {
        return base_ + "/" + std::string(relative);
    }

    void makeDir(std::string_view relative) {
        ASSERT_TRUE(std::filesystem::create_directories(path(relative)) ||
                    std::filesystem::is_directory(path(relative)));
    }

    // Writes `content` to `relative` (parents made as needed) and sets its modification time.
    void makeFile(std::string_view relative, std::string_view content,
                  std::int64_t mtime = 1700000000) {
        const std::filesystem::path p = path(relative);
        std::filesystem::create_directories(p.parent_path());
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << p;
        ASSERT_EQ(::write(fd, content.data(), content.size()),
                  static_cast<ssize_t>(content.size()));
        const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ::futimens(fd, times);
        ::close(fd);
    }

private:
    std::string base_;
};

}  // namespace qrlabel::files
