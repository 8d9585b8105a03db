#pragma once

#include <string>

namespace qrlabel::probes {

// Total memory from /proc/meminfo as "%.1f GB" (gibibytes), or one of the failure texts
// "无法获取内存信息", "内存信息格式错误", "未找到内存信息".
std::string getMemorySize();

}  // namespace qrlabel::probes
