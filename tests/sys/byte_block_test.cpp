#include "sys/byte_block.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qrlabel::sys {
namespace {

constexpr std::size_t kKiB = 1024;

long residentKib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = -1;
    while (status >> key) {
        if (key == "VmRSS:" && status >> value) return value;
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

TEST(ByteBlock, HoldsItsBytesAndMovesThem) {
    for (const std::size_t size : {std::size_t{1}, 4 * kKiB, ByteBlock::kMappedFrom - 1,
                                   ByteBlock::kMappedFrom, 1024 * kKiB + 1}) {
        SCOPED_TRACE(size);
        ByteBlock block(size);
        ASSERT_TRUE(block);
        EXPECT_EQ(block.size(), size);
        std::memset(block.get(), 'b', size);
        ByteBlock moved(std::move(block));
        // The moved-from block holds nothing, so that it frees nothing.
        EXPECT_FALSE(block);  // NOLINT(bugprone-use-after-move)
        EXPECT_EQ(moved.get()[size - 1], 'b');
        moved.reset();
        EXPECT_FALSE(moved);
    }
    EXPECT_FALSE(ByteBlock(0));
}

// Blocks that many clients' buffers grew to, freed while something newer still lives above
// them in malloc's heap (as it does in a busy service): freed, they leave the process no
// larger than before. The service's own malloc settings keep blocks of this size in the heap.
TEST(ByteBlock, LargeBlocksGoBackToTheSystemWhenFreed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers bring their own allocator, and keep freed memory in quarantine.
    GTEST_SKIP() << "not meaningful under sanitizers";
#endif
    ASSERT_EQ(::mallopt(M_MMAP_THRESHOLD, 512 * 1024), 1);
    ASSERT_EQ(::mallopt(M_TRIM_THRESHOLD, 1024 * 1024), 1);
    const long before = residentKib();
    std::vector<ByteBlock> grown;
    for (int i = 0; i < 16; ++i) {
        grown.emplace_back(256 * kKiB);
        std::memset(grown.back().get(), 'g', grown.back().size());
    }
    const auto newer = std::make_unique<char[]>(64);
    newer[0] = 'n';
    EXPECT_GE(residentKib(), before + 3500);
    grown.clear();
    EXPECT_LE(residentKib(), before + 512);
}

}  // namespace
}  // namespace qrlabel::sys
