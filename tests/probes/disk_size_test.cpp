/*
 * Checks the text made from a block count and a block size, including ties and products beyond 32
 * bits, and then the form of the text for the real root file system.
 */
#include "probes/disk_size.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace qrlabel::probes {
namespace {

TEST(DescribeDiskSize, MultipliesBlocksByBlockSizeInGiB) {
    struct Row {
        const char* name;
        std::uint64_t blocks;
        std::int64_t blockSize;
        const char* want;
    };
    constexpr std::uint64_t kGiBOf4KiB = 1u << 18;
    // 1.25 and 1.75 are exact in binary, so they are true ties and go to the even digit: 1.2 and
    // 1.8.
    const Row rows[] = {
        {"30 GiB of 4 KiB blocks", 30 * kGiBOf4KiB, 4096, "30.0 GB"},
        {"1.25 GiB tie goes down", kGiBOf4KiB * 5 / 4, 4096, "1.2 GB"},
        {"1.75 GiB tie goes up", kGiBOf4KiB * 7 / 4, 4096, "1.8 GB"},
        {"one block", 1, 4096, "0.0 GB"},
        {"no blocks", 0, 4096, "0.0 GB"},
        {"1 KiB blocks", 1u << 20, 1024, "1.0 GB"},
        // 2^33 blocks of 4 KiB: 32 TiB. A 32-bit count or product would show 0.0 GB.
        {"block count above 2^32", std::uint64_t{1} << 33, 4096, "32768.0 GB"},
        {"product above 2^32 bytes", 1u << 21, 4096, "8.0 GB"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(describeDiskSize(row.blocks, row.blockSize), row.want);
    }
}

TEST(GetDiskSize, ReportsTheRootFileSystem) {
    const std::string text = getDiskSize();
    // The shortest possible text is "0.0 GB", six characters; this also keeps substr within range.
    ASSERT_GE(text.size(), 6u) << text;
    EXPECT_EQ(text.substr(text.size() - 3), " GB") << text;
}

}  // namespace
}  // namespace qrlabel::probes
