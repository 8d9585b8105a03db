/*
 * Checks how one network interface is picked from a list and how its hardware and IP addresses
 * become text. identifyNetwork is tested on whole interface lists, while formatHardwareAddress and
 * findIpv4Text are tested alone on raw bytes. An interface named exactly eth0 wins whatever its
 * state; otherwise the first one in list order that is up and not loopback is taken. The expected
 * texts keep two cases apart: placeholders when no interface is chosen, and an empty MAC when the
 * chosen one has no usable hardware address.
 */
#include "probes/interface_choice.hpp"

#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_arp.h>

#include <string>
#include <vector>

namespace qrlabel::probes {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr unsigned kUp = IFF_UP;
// Loopback is marked up as well, so it can be passed over only for being loopback, not for being
// down.
constexpr unsigned kLoopback = IFF_LOOPBACK | IFF_UP;
const Bytes kMac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
const Bytes kOtherMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const AddressBytes k10005 = {10, 0, 0, 5};
const AddressBytes k10006 = {10, 0, 0, 6};
const AddressBytes kFe80 = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
// This is ::ffff:172.16.4.2. It differs from kCompatible only in the two 0xFF bytes at offsets 10
// and 11, and those alone decide whether the last four bytes count as an IPv4 address.
const AddressBytes kMapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 172, 16, 4, 2};
const AddressBytes kMappedLoopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
const AddressBytes kCompatible = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 172, 16, 4, 2};

// Records get the Ethernet link type whatever their name; a test that needs another type must set
// it afterwards, as makeLoopback does.
InterfaceRecord makeInterface(std::string name, unsigned flags, Bytes hwAddr,
                              std::vector<AddressBytes> addresses) {
    InterfaceRecord record;
    record.name = std::move(name);
    record.flags = flags;
    record.linkType = ARPHRD_ETHER;
    record.hwAddr = std::move(hwAddr);
    record.addresses = std::move(addresses);
    return record;
}

InterfaceRecord makeLoopback() {
    InterfaceRecord lo = makeInterface("lo", kLoopback, Bytes(6, 0), {{127, 0, 0, 1}});
    lo.linkType = ARPHRD_LOOPBACK;
    return lo;
}

TEST(IdentifyNetwork, ChoosesEth0ElseFirstUpNonLoopback) {
    InterfaceRecord unlisted = makeInterface("eth0", kUp, kMac, {});
    // Resetting leaves no address list at all, which differs from the empty list passed above.
    // Both must lead to kNoIpText without costing the interface its MAC.
    unlisted.addresses.reset();
    struct Row {
        const char* name;
        std::vector<InterfaceRecord> input;
        std::string wantMac;
        std::string wantIp;
    };
    // The first row lists eth0 last, down and without an address, and it still beats wlan0, so
    // neither state nor position matters for that name. In the second, wlan0 is down and usb0
    // comes before wwan0, so usb0 supplies both texts. The near misses ETH0, eth0.1 and eth00 are
    // all down, so choosing usb0 shows that the name must match in full and in letter case.
    const Row rows[] = {
        {"eth0 down without address beats wlan0 up",
         {makeLoopback(), makeInterface("wlan0", kUp, kOtherMac, {{192, 168, 1, 7}}),
          makeInterface("eth0", 0, kMac, {})},
         "00:1a:2b:3c:4d:5e",
         kNoIpText},
        {"first up non-loopback in list order",
         {makeLoopback(), makeInterface("wlan0", 0, kOtherMac, {{192, 168, 1, 7}}),
          makeInterface("usb0", kUp, kMac, {{10, 1, 2, 3}}),
          makeInterface("wwan0", kUp, kOtherMac, {{10, 9, 9, 9}})},
         "00:1a:2b:3c:4d:5e",
         "10.1.2.3"},
        {"only lo", {makeLoopback()}, kNoMacText, kNoIpText},
        {"no interfaces", {}, kNoMacText, kNoIpText},
        {"everything down",
         {makeLoopback(), makeInterface("wlan0", 0, kMac, {{192, 168, 1, 7}})},
         kNoMacText,
         kNoIpText},
        {"ETH0 and eth0.1 are not eth0",
         {makeLoopback(), makeInterface("ETH0", 0, kOtherMac, {{10, 0, 0, 1}}),
          makeInterface("eth0.1", 0, kOtherMac, {{10, 0, 0, 2}}),
          makeInterface("eth00", 0, kOtherMac, {{10, 0, 0, 3}}),
          makeInterface("usb0", kUp, kMac, {{10, 0, 0, 4}})},
         "00:1a:2b:3c:4d:5e",
         "10.0.0.4"},
        {"eth0 whose addresses cannot be listed keeps its MAC",
         {unlisted},
         "00:1a:2b:3c:4d:5e",
         kNoIpText},
        {"all-zero hardware address is empty, not the placeholder",
         {makeInterface("eth0", kUp, Bytes(6, 0), {k10005})},
         "",
         "10.0.0.5"},
        {"no hardware address is empty",
         {makeInterface("ppp0", kUp, {}, {k10005})},
         "",
         "10.0.0.5"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both texts come from one call, so a row also shows that MAC and IP belong to the same
        // interface.
        const NetworkIdentity identity = identifyNetwork(row.input);
        EXPECT_EQ(identity.macAddr, row.wantMac);
        EXPECT_EQ(identity.ipAddr, row.wantIp);
    }
}

TEST(FormatHardwareAddress, LowerCaseHexBytesOrEmptyWhenThereIsNone) {
    // On tunnel links Linux reports the local endpoint's IP address as the hardware address: 4
    // bytes over IPv4, 16 over IPv6. These two stand for such addresses.
    const Bytes tunnel4 = {192, 0, 2, 1};
    const Bytes tunnel16 = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    Bytes infiniband(20);
    // The bytes run from a0 to b3, all different, so a text cut short or out of order would show.
    for (std::size_t i = 0; i < infiniband.size(); ++i)
        infiniband[i] = static_cast<std::uint8_t>(0xA0 + i);
    struct Row {
        const char* name;
        std::uint16_t linkType;
        Bytes input;
        std::string want;
    };
    // An address is dropped as a tunnel endpoint only when link type and length both fit. The same
    // 4 bytes give an empty text on ARPHRD_TUNNEL but c0:00:02:01 on Ethernet or on
    // ARPHRD_TUNNEL6, whose endpoints have 16 bytes.
    const Row rows[] = {
        {"ethernet, lower case", ARPHRD_ETHER, kMac, "00:1a:2b:3c:4d:5e"},
        {"high bytes", ARPHRD_ETHER, {0xFF, 0xAB, 0x0F, 0xF0, 0x10, 0x9C}, "ff:ab:0f:f0:10:9c"},
        {"one byte", ARPHRD_ETHER, {0x07}, "07"},
        {"20-byte InfiniBand address in full", ARPHRD_INFINIBAND, infiniband,
         "a0:a1:a2:a3:a4:a5:a6:a7:a8:a9:aa:ab:ac:ad:ae:af:b0:b1:b2:b3"},
        {"none reported", ARPHRD_ETHER, {}, ""},
        {"all zero", ARPHRD_ETHER, Bytes(6, 0), ""},
        {"loopback zeros", ARPHRD_LOOPBACK, Bytes(6, 0), ""},
        {"IPv4-in-IPv4", ARPHRD_TUNNEL, tunnel4, ""},
        {"IPv6-in-IPv4", ARPHRD_SIT, tunnel4, ""},
        {"GRE over IPv4", ARPHRD_IPGRE, tunnel4, ""},
        {"IPv6-in-IPv6", ARPHRD_TUNNEL6, tunnel16, ""},
        {"GRE over IPv6", ARPHRD_IP6GRE, tunnel16, ""},
        {"4 bytes on another link type", ARPHRD_ETHER, tunnel4, "c0:00:02:01"},
        {"16 bytes on an IPv4 tunnel type", ARPHRD_TUNNEL, tunnel16,
         "20:01:0d:b8:00:00:00:00:00:00:00:00:00:00:00:01"},
        {"4 bytes on an IPv6 tunnel type", ARPHRD_TUNNEL6, tunnel4, "c0:00:02:01"},
        {"ethernet-sized on GRE (gretap is ARPHRD_ETHER, GRE is not)", ARPHRD_IPGRE, kMac,
         "00:1a:2b:3c:4d:5e"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(formatHardwareAddress(row.linkType, row.input), row.want);
    }
}

TEST(FindIpv4Text, FirstNonLoopbackIpv4InListOrder) {
    struct Row {
        const char* name;
        std::vector<AddressBytes> input;
        std::optional<std::string> want;
    };
    const Row rows[] = {
        {"IPv6 first, then two IPv4", {kFe80, k10005, k10006}, "10.0.0.5"},
        {"loopback skipped", {{127, 0, 0, 2}, {192, 168, 0, 9}}, "192.168.0.9"},
        {"only IPv6", {kFe80}, std::nullopt},
        {"only loopback", {{127, 0, 0, 1}, {127, 255, 255, 254}}, std::nullopt},
        {"none", {}, std::nullopt},
        {"IPv4-mapped IPv6 counts as IPv4", {kFe80, kMapped, k10005}, "172.16.4.2"},
        {"IPv4-mapped loopback skipped", {kMappedLoopback, k10006}, "10.0.0.6"},
        {"IPv4-compatible form is IPv6", {kCompatible}, std::nullopt},
        {"other lengths are other kinds of entry",
         {{1, 2, 3}, {1, 2, 3, 4, 5}, k10006},
         "10.0.0.6"},
        {"decimal without leading zeros", {{0, 9, 100, 255}}, "0.9.100.255"},
        {"128 is not loopback", {{128, 0, 0, 1}}, "128.0.0.1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // With no match the result is nullopt, not the kNoIpText that identifyNetwork reports.
        EXPECT_EQ(findIpv4Text(row.input), row.want);
    }
}

}  // namespace
}  // namespace qrlabel::probes
