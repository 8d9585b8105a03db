/*
 * Fills the print page's replaceable probe set with this device's own probe functions.
 */
#include "page/device_probes.hpp"

#include "probes/disk_size.hpp"
#include "probes/internet_check.hpp"
#include "probes/memory_size.hpp"

namespace qrlabel::page {

DeviceProbes deviceProbes() {
    // Only stores the functions: a probe runs, and may wait, when the handler calls it.
    return DeviceProbes{
        .getNetworkIdentity = probes::getNetworkIdentity,
        .checkInternetConnection = probes::checkInternetConnection,
        .getMemorySize = probes::getMemorySize,
        .getDiskSize = probes::getDiskSize,
    };
}

}  // namespace qrlabel::page
