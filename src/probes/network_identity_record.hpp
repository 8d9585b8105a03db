// The MAC and IPv4 address texts the page shows, with their placeholders.

#pragma once

#include <string>

namespace qrlabel::probes {

inline constexpr const char* kNoMacText = "无法获取网卡信息";
inline constexpr const char* kNoIpText = "无法获取IP";

struct NetworkIdentity {
    std::string macAddr = kNoMacText;
    std::string ipAddr = kNoIpText;
};

}  // namespace qrlabel::probes
