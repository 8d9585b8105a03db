/*
 * Checks readFileUpTo on both sides of its limit: a file that fits comes back whole, and a longer
 * one comes back as limit + 1 bytes, so a result longer than the limit shows that there was more.
 * Failures must read exactly as those of readFile for the same path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "sys/read_file.hpp"

namespace qrlabel::sys {
namespace {

std::string writeTempFile(const std::string& content) {
    char path[] = "/tmp/read-file-up-to-test-XXXXXX";
    // mkstemp fills in the X's and creates the file; the descriptor is not needed, since the
    // stream below opens the file again by name. The caller unlinks the file.
    const int fd = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    ::close(fd);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
}

TEST(ReadFileUpTo, ReadsWholeFilesUpToTheLimitAndOneByteMoreOfLongerOnes) {
    // Above the first read's 8192 bytes, so that the buffer grows up to the limit.
    constexpr std::size_t kLimit = 20000;
    std::string big(3 * kLimit, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 % 251);
    struct Row {
        const char* name;
        std::size_t size;
        std::size_t want;
    };
    const Row rows[] = {
        {"empty", 0, 0},
        {"one byte under the limit", kLimit - 1, kLimit - 1},
        {"exactly the limit: read whole", kLimit, kLimit},
        {"one byte over: the limit and one byte", kLimit + 1, kLimit + 1},
        {"three times the limit: the limit and one byte", 3 * kLimit, kLimit + 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = writeTempFile(big.substr(0, row.size));
        // The file is unlinked before the assertions, since a failed ASSERT leaves the test at
        // once.
        const auto got = readFileUpTo(path, kLimit);
        ::unlink(path.c_str());
        ASSERT_TRUE(got.ok()) << got.error();
        // Comparing inside EXPECT_TRUE keeps a failure short: it prints the size and not thousands
        // of bytes.
        EXPECT_TRUE(got.value() == big.substr(0, row.want)) << got.value().size() << " bytes";
    }
}

TEST(ReadFileUpTo, StopsReadingADeviceThatNeverEnds) {
    const auto got = readFileUpTo("/dev/zero", 1 << 20);
    ASSERT_TRUE(got.ok()) << got.error();
    // The device never reports an end, so only the limit stops the read, at 1048576 + 1 bytes.
    EXPECT_EQ(got.value(), std::string((1 << 20) + 1, '\0'));
    // The buffer may not grow far past the limit either: 2 MiB is the most it may hold.
    EXPECT_LE(got.value().capacity(), std::size_t{2} << 20);
}

TEST(ReadFileUpTo, FailsAsReadFileDoes) {
    const std::string missing = "/tmp/read-file-up-to-test-missing/x";
    for (const std::string& path : {missing, std::string("/tmp"), std::string("/etc/a\0b", 8)}) {
        SCOPED_TRACE(path);
        const auto bounded = readFileUpTo(path, 100);
        const auto whole = readFile(path);
        ASSERT_FALSE(bounded.ok());
        ASSERT_FALSE(whole.ok());
        EXPECT_EQ(bounded.error(), whole.error());
    }
}

}  // namespace
}  // namespace qrlabel::sys
