#pragma once

#include <optional>
#include <vector>

#include "probes/interface_choice.hpp"

namespace qrlabel::probes {

// Every network interface of this network namespace, in the kernel's order (by interface
// index), each with its full-length link-layer address and its addresses in the kernel's
// order (addresses left empty-handed, i.e. std::nullopt, when they could not be listed).
// Nothing when the interfaces cannot be listed. Reads routing netlink; never throws for
// system failures.
std::optional<std::vector<InterfaceRecord>> listInterfaces();

}  // namespace qrlabel::probes
