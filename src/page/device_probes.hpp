// The device facts the print page shows, as functions the handler is given.

#pragma once

#include <functional>
#include <string>

#include "probes/network_identity.hpp"

namespace qrlabel::page {

// The device facts the print page shows, as functions, so the handler can be run with
// stand-ins. None of them fails: failures arrive as display texts or false.
struct DeviceProbes {
    std::function<probes::NetworkIdentity()> getNetworkIdentity;
    std::function<bool()> checkInternetConnection;  // may take up to 2 s
    std::function<std::string()> getMemorySize;
    std::function<std::string()> getDiskSize;
};

// The real probes of this device.
DeviceProbes deviceProbes();

}  // namespace qrlabel::page
