#include "sys/byte_block.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace qrlabel::sys {
namespace {

constexpr std::size_t kKiB = 1024;

// How many pages of [at, at + size) are resident; 0 when the range is no longer mapped.
std::size_t residentPages(const char* at, std::size_t size) {
    const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(at) / page * page;
    const std::uintptr_t to =
        (reinterpret_cast<std::uintptr_t>(at) + size + page - 1) / page * page;
    std::vector<unsigned char> pages((to - from) / page);
    if (::mincore(reinterpret_cast<void*>(from), to - from, pages.data()) != 0) {
        EXPECT_EQ(errno, ENOMEM);  // unmapped
        return 0;
    }
    return static_cast<std::size_t>(
        std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1) != 0; }));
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
    std::vector<ByteBlock> grown;
    std::vector<std::pair<const char*, std::size_t>> places;
    for (int i = 0; i < 16; ++i) {
        grown.emplace_back(256 * kKiB);
        std::memset(grown.back().get(), 'g', grown.back().size());
        places.emplace_back(grown.back().get(), grown.back().size());
    }
    const auto newer = std::make_unique<char[]>(64);
    newer[0] = 'n';
    std::size_t resident = 0;
    for (const auto& [at, size] : places) resident += residentPages(at, size);
    EXPECT_EQ(resident, 16 * 256 * kKiB / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
    grown.clear();
    resident = 0;
    for (const auto& [at, size] : places) resident += residentPages(at, size);
    EXPECT_EQ(resident, 0u);
}

}  // namespace
}  // namespace qrlabel::sys
