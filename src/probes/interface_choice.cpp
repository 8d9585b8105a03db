/*
 * Turns a list of interface records into the MAC and IPv4 text of one of them, making no system
 * calls itself. identifyNetwork picks a record through chooseInterface, then formats its hardware
 * address and searches its addresses. The steps share no state, but the chosen pointer and the
 * IPv4 views borrow from the caller's records, which must outlive them.
 */
#include "probes/interface_choice.hpp"

#include <linux/if.h>
#include <linux/if_arp.h>  // glibc's net/if_arp.h lacks ARPHRD_IP6GRE

#include <algorithm>

namespace qrlabel::probes {
namespace {

constexpr std::size_t kIpv4Size = 4;
constexpr std::size_t kIpv6Size = 16;

// Tunnels whose link-layer "address" is the tunnel's own endpoint address: showing it as a
// MAC would be misleading.
bool isTunnelEndpointAddress(std::uint16_t linkType, std::size_t size) {
    switch (linkType) {
        case ARPHRD_TUNNEL:
        case ARPHRD_SIT:
        case ARPHRD_IPGRE:
            return size == kIpv4Size;
        case ARPHRD_TUNNEL6:
        case ARPHRD_IP6GRE:
            return size == kIpv6Size;
        default:
            return false;
    }
}

// The IPv4 bytes of `address`, or nothing when it is not IPv4 (nor IPv4-mapped IPv6).
std::optional<std::span<const std::uint8_t, kIpv4Size>> viewIpv4(const AddressBytes& address) {
    if (address.size() == kIpv4Size) return std::span<const std::uint8_t, kIpv4Size>(address);
    if (address.size() != kIpv6Size) return std::nullopt;
    // The size check above makes bytes 0 to 15 readable; the IPv4 part is the last four, from byte
    // 12.
    const bool isMapped =
        std::all_of(address.begin(), address.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
        address[10] == 0xFF && address[11] == 0xFF;
    if (!isMapped) return std::nullopt;
    return std::span<const std::uint8_t, kIpv4Size>(address.data() + 12, kIpv4Size);
}

}  // namespace

const InterfaceRecord* chooseInterface(std::span<const InterfaceRecord> interfaces) {
    for (const InterfaceRecord& candidate : interfaces)
        if (candidate.name == "eth0") return &candidate;
    // A second pass, so that "eth0" wins even when another running interface is listed before it.
    for (const InterfaceRecord& candidate : interfaces) {
        const bool isUp = (candidate.flags & IFF_UP) != 0;
        const bool isLoopback = (candidate.flags & IFF_LOOPBACK) != 0;
        if (isUp && !isLoopback) return &candidate;
    }
    return nullptr;
}

std::string formatHardwareAddress(std::uint16_t linkType, std::span<const std::uint8_t> hwAddr) {
    // all_of is true for an empty range, so a missing address also ends in the empty text.
    const bool isAllZero =
        std::all_of(hwAddr.begin(), hwAddr.end(), [](std::uint8_t b) { return b == 0; });
    if (isAllZero || isTunnelEndpointAddress(linkType, hwAddr.size())) return {};
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(hwAddr.size() * 3);
    for (const std::uint8_t byte : hwAddr) {
        if (!text.empty()) text += ':';
        // High half first: 0x1a gives "1" then "a", and 0x05 keeps its leading zero.
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 0x0Fu];
    }
    return text;
}

std::optional<std::string> findIpv4Text(std::span<const AddressBytes> addresses) {
    for (const AddressBytes& address : addresses) {
        const auto ipv4 = viewIpv4(address);
        // Testing the extracted bytes skips loopback in the IPv4-mapped form too.
        if (!ipv4 || (*ipv4)[0] == 127) continue;
        std::string text;
        for (const std::uint8_t byte : *ipv4) {
            if (!text.empty()) text += '.';
            // The byte promotes to int here, so 10 is appended as "10", not as a control
            // character.
            text += std::to_string(byte);
        }
        return text;
    }
    return std::nullopt;
}

NetworkIdentity identifyNetwork(std::span<const InterfaceRecord> interfaces) {
    NetworkIdentity identity;
    const InterfaceRecord* chosen = chooseInterface(interfaces);
    if (chosen == nullptr) return identity;
    identity.macAddr = formatHardwareAddress(chosen->linkType, chosen->hwAddr);
    // The MAC text set above is kept; ipAddr stays at its default.
    if (!chosen->addresses) return identity;
    if (auto ipText = findIpv4Text(*chosen->addresses)) identity.ipAddr = std::move(*ipText);
    return identity;
}

}  // namespace qrlabel::probes
