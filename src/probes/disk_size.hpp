// The size of the root file system, as the page shows it.

#pragma once

#include <cstdint>
#include <string>

namespace qrlabel::probes {

inline constexpr const char* kDiskUnreadableText = "无法获取磁盘信息";

// The size text of a file system of `blockCount` blocks of `blockSize` bytes: the product in
// unsigned 64-bit arithmetic (the block size widened from the system's signed field first),
// shown as "%.1f GB" of GiB.
std::string describeDiskSize(std::uint64_t blockCount, std::int64_t blockSize);

// Total size (used and free) of the file system holding "/" as "%.1f GB", or
// kDiskUnreadableText when its statistics cannot be read. Never fails.
std::string getDiskSize();

}  // namespace qrlabel::probes
