// The MAC and IPv4 address the page shows, or their placeholders.

#pragma once

#include <string>

namespace qrlabel::probes {

inline constexpr const char* kNoMacText = "无法获取网卡信息";
inline constexpr const char* kNoIpText = "无法获取IP";

struct NetworkIdentity {
    std::string macAddr = kNoMacText;
    std::string ipAddr = kNoIpText;
};

// The MAC and IPv4 address texts of the primary interface (see identifyNetwork in
// interface_choice.hpp). Never fails; see the placeholders above.
NetworkIdentity getNetworkIdentity();

}  // namespace qrlabel::probes
