// Lists this network namespace's interfaces and their addresses over netlink.

#pragma once

#include <optional>
#include <vector>

#include "probes/interface_choice.hpp"

namespace qrlabel::probes {

// Every network interface of this network namespace in the kernel's order (by interface
// index), read over routing netlink, IPv4 and IPv6 addresses included (std::nullopt for every
// interface when the addresses cannot be listed). Nothing when the interfaces cannot be
// listed. System failures never throw.
std::optional<std::vector<InterfaceRecord>> listInterfaces();

}  // namespace qrlabel::probes
