#pragma once

#include <string>

namespace qrlabel::probes {

// Total size of the file system holding "/" as "%.1f GB" (gibibytes), or "无法获取磁盘信息".
std::string getDiskSize();

}  // namespace qrlabel::probes
