// Picks the primary network interface and formats its MAC and IPv4 address.

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "probes/network_identity_record.hpp"

namespace qrlabel::probes {

// One IP address of an interface as the kernel lists it: 4 bytes (IPv4) or 16 (IPv6), the
// local address on point-to-point links. Other lengths are entries of other kinds.
using AddressBytes = std::vector<std::uint8_t>;

// One network interface as the kernel reports it.
struct InterfaceRecord {
    std::string name;
    int index = 0;                     // kernel interface index
    unsigned flags = 0;                // IFF_UP, IFF_LOOPBACK, ...
    std::uint16_t linkType = 0;        // ARPHRD_*
    std::vector<std::uint8_t> hwAddr;  // link-layer address at its full length; may be empty
    // The interface's addresses in the kernel's order; nothing when they could not be listed.
    std::optional<std::vector<AddressBytes>> addresses;
};

// The primary interface of `interfaces` (in the kernel's order): the one named exactly
// "eth0" whatever its state, else the first that is up and not loopback; nullptr if none.
const InterfaceRecord* chooseInterface(std::span<const InterfaceRecord> interfaces);

// `hwAddr` as lower-case hex bytes joined by ":" ("00:1a:2b:3c:4d:5e"), any length. Empty
// when there is no hardware address: none reported, all bytes zero, or an IP tunnel whose
// link-layer address is an IP address (4 bytes on ARPHRD_TUNNEL, ARPHRD_SIT, ARPHRD_IPGRE;
// 16 bytes on ARPHRD_TUNNEL6, ARPHRD_IP6GRE).
std::string formatHardwareAddress(std::uint16_t linkType, std::span<const std::uint8_t> hwAddr);

// Dotted-decimal text of the first entry that is IPv4 (4 bytes, or 16 in the IPv4-mapped
// form ::ffff:a.b.c.d) and not loopback (first byte not 127); nothing if there is none.
std::optional<std::string> findIpv4Text(std::span<const AddressBytes> addresses);

// The identity shown for `interfaces`: both placeholders when no interface is chosen;
// otherwise the chosen one's hardware address text (possibly empty) and its first usable
// IPv4 address, or kNoIpText when there is none or its addresses could not be listed.
NetworkIdentity identifyNetwork(std::span<const InterfaceRecord> interfaces);

}  // namespace qrlabel::probes
