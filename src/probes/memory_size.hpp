// The machine's total memory from /proc/meminfo, as the page shows it.

#pragma once

#include <string>
#include <string_view>

namespace qrlabel::probes {

inline constexpr const char* kMemoryUnreadableText = "无法获取内存信息";
inline constexpr const char* kMemoryMalformedText = "内存信息格式错误";
inline constexpr const char* kMemoryNotFoundText = "未找到内存信息";

// The memory size text for the contents of /proc/meminfo, any bytes at all:
// - lines are split at LF only; a line counts iff its first nine bytes are "MemTotal:";
// - a counting line is split into fields at runs of Unicode white space
//   (text/unicode_space.hpp); a line with fewer than two fields is skipped, so
//   "MemTotal:1024 kB" has "kB" second;
// - the first counting line with two or more fields decides: its second field must be
//   1 to 20 decimal digits with a value <= 2^64 - 1 (no sign, no separators), read as KiB
//   and shown as "%.1f GB" of GiB; anything else gives kMemoryMalformedText;
// - no deciding line gives kMemoryNotFoundText.
std::string describeMemInfo(std::string_view memInfo);

// Total memory from /proc/meminfo as above, or kMemoryUnreadableText when the file cannot be
// read. Never fails.
std::string getMemorySize();

}  // namespace qrlabel::probes
