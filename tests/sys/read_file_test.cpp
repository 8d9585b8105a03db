#include "sys/read_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "sys/errno_text.hpp"

namespace qrlabel::sys {
namespace {

// A fresh directory under /tmp, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/read-file-test-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string write(const std::string& name, const std::string& content) const {
        const std::string file = path_ + "/" + name;
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

private:
    std::string path_;
};

TEST(ReadFile, ReadsEveryByte) {
    const TempDir dir;
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // 251 is prime, so the pattern repeats every 251 bytes and never lines up with blocks of 8192:
    // a block that is lost, doubled or swapped changes the content.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
    struct Row {
        const char* name;
        std::string content;
    };
    const Row rows[] = {
        {"empty", ""},
        {"one line", "id-1234\n"},
        {"NUL and invalid UTF-8 bytes", std::string("a\0b\xff\xfe c", 7)},
        {"exactly the first read's size", std::string(8192, 'x')},
        {"several megabytes", big},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto got = readFile(dir.write("f", row.content));
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(got.value(), row.content);
    }
}

TEST(ReadFile, ReadsFilesThatReportNoSize) {
    // /proc files report size 0 but have content.
    const auto got = readFile("/proc/self/status");
    // A reader that trusted the reported size would return an empty string here, so reading has to
    // go on until the end of the file.
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_NE(got.value().find("Name:"), std::string::npos);
}

TEST(ReadFile, NamesTheStepThePathAndTheReason) {
    const TempDir dir;
    const std::string file = dir.write("plain", "x");
    struct Row {
        const char* name;
        std::string path;
        std::string want;
    };
    // A directory can be opened for reading and fails only at the read, hence "read" in its row.
    // The last row's 31 bytes are 5 for "open ", 8 for the path with its NUL and 18 for ": invalid
    // argument".
    const Row rows[] = {
        {"missing file", dir.path() + "/nope",
         "open " + dir.path() + "/nope: no such file or directory"},
        {"directory fails at the read", dir.path(), "read " + dir.path() + ": is a directory"},
        {"file used as a directory", file + "/x", "open " + file + "/x: not a directory"},
        {"empty path", "", "open : no such file or directory"},
        {"NUL byte kept as it is, nothing cut off", std::string("/etc/a\0b", 8),
         std::string("open /etc/a\0b: invalid argument", 31)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto got = readFile(row.path);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), row.want);
    }
}

TEST(ReadFile, DoesNotLeakDescriptors) {
    const TempDir dir;
    const std::string file = dir.write("f", "x");
    // open returns the lowest free descriptor number, so a descriptor left open by the loop would
    // make the second number higher than this one. The loop covers a successful read and one that
    // fails after the open.
    const int before = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(before);
    for (int i = 0; i < 100; ++i) {
        (void)readFile(file);
        (void)readFile(dir.path());
    }
    const int after = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(after);
    EXPECT_EQ(after, before);
}

TEST(DescribeErrno, LowersTheFirstLetter) {
    EXPECT_EQ(describeErrno(ENOENT), "no such file or directory");
    EXPECT_EQ(describeErrno(EACCES), "permission denied");
    EXPECT_EQ(describeErrno(EISDIR), "is a directory");
}

}  // namespace
}  // namespace qrlabel::sys
