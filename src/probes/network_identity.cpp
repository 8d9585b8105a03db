/*
 * Lists the interfaces and derives both address texts from them; a failed listing leaves the
 * default placeholders.
 */
#include "probes/network_identity.hpp"

#include "probes/interface_choice.hpp"
#include "probes/interface_list.hpp"

namespace qrlabel::probes {

NetworkIdentity getNetworkIdentity() {
    const auto interfaces = listInterfaces();
    if (!interfaces) return NetworkIdentity{};
    return identifyNetwork(*interfaces);
}

}  // namespace qrlabel::probes
