// The MAC and IPv4 address the page shows, or their placeholders.

#pragma once

#include "probes/network_identity_record.hpp"

namespace qrlabel::probes {

// The MAC and IPv4 address texts of the primary interface (see identifyNetwork in
// interface_choice.hpp). Never fails; see the placeholders in network_identity_record.hpp.
NetworkIdentity getNetworkIdentity();

}  // namespace qrlabel::probes
