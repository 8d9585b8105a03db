// getNetworkIdentity against real interfaces: veth pairs in this test's own network
// namespace, their far ends in a peer namespace.
#include <gtest/gtest.h>

#include <string>

#include "probes/network_identity.hpp"
#include "sandbox.hpp"

namespace qrlabel::testing {
namespace {

using probes::getNetworkIdentity;
using probes::kNoIpText;
using probes::kNoMacText;
using probes::NetworkIdentity;

// A local interface `name` (its far end in the namespace "far"), with a fixed MAC address and
// `cidr` (none when empty), left up or down.
void addInterface(const std::string& name, const std::string& mac, const std::string& cidr,
                  bool isUp) {
    addPeerHost(name, cidr, "far", "");
    shOk("ip link set dev " + name + " address " + mac);
    if (!isUp) shOk("ip link set dev " + name + " down");
}

TEST(NetworkIdentity, Eth0DownWithoutAddressWinsOverWlan0Up) {
    addInterface("wlan0", "02:00:00:00:00:01", "10.1.0.2/24", true);
    addInterface("eth0", "00:1A:2B:3C:4D:5E", "", false);
    const NetworkIdentity identity = getNetworkIdentity();
    EXPECT_EQ(identity.macAddr, "00:1a:2b:3c:4d:5e");
    EXPECT_EQ(identity.ipAddr, kNoIpText);
}

TEST(NetworkIdentity, WithoutEth0TakesTheFirstUpInterfaceAfterLoopback) {
    addInterface("wlan0", "02:00:00:00:00:01", "10.1.0.2/24", false);
    addInterface("usb0", "02:00:00:00:00:02", "10.2.0.2/24", true);
    addInterface("wwan0", "02:00:00:00:00:03", "10.3.0.2/24", true);
    const NetworkIdentity identity = getNetworkIdentity();
    EXPECT_EQ(identity.macAddr, "02:00:00:00:00:02");
    EXPECT_EQ(identity.ipAddr, "10.2.0.2");
}

TEST(NetworkIdentity, ReadsPastTheFirstBatchOfALongInterfaceList) {
    // 200 interfaces, all down, take several netlink reads; the one that is up comes last.
    std::string batch;
    for (int i = 0; i < 100; ++i)
        batch += "link add va" + std::to_string(i) + " type veth peer name vb" + std::to_string(i) +
                 "\n";
    writeFile(scratchDir() + "/links.batch", batch);
    shOk("ip -batch " + scratchDir() + "/links.batch");
    addInterface("usb0", "02:00:00:00:00:02", "10.2.0.2/24", true);
    const NetworkIdentity identity = getNetworkIdentity();
    EXPECT_EQ(identity.macAddr, "02:00:00:00:00:02");
    EXPECT_EQ(identity.ipAddr, "10.2.0.2");
}

TEST(NetworkIdentity, OnlyLoopbackGivesBothPlaceholders) {
    const NetworkIdentity identity = getNetworkIdentity();
    EXPECT_EQ(identity.macAddr, kNoMacText);
    EXPECT_EQ(identity.ipAddr, kNoIpText);
}

TEST(NetworkIdentity, NamesThatMerelyResembleEth0DoNotCount) {
    // Both down: taken for "eth0" they would win whatever their state.
    addInterface("usb0", "02:00:00:00:00:02", "10.2.0.2/24", true);
    addInterface("ETH0", "02:00:00:00:00:0e", "10.4.0.2/24", false);
    addInterface("eth0.1", "02:00:00:00:00:e1", "10.5.0.2/24", false);
    const NetworkIdentity identity = getNetworkIdentity();
    EXPECT_EQ(identity.macAddr, "02:00:00:00:00:02");
    EXPECT_EQ(identity.ipAddr, "10.2.0.2");
}

TEST(NetworkIdentity, Ipv6AddressesGiveNoIpUnlessIpv4Mapped) {
    addInterface("eth0", "02:00:00:00:00:01", "", true);
    shOk("ip -6 addr add 2001:db8::5/64 dev eth0 nodad");
    shOk("ip -6 addr add fe80::5/64 dev eth0 nodad");
    NetworkIdentity identity = getNetworkIdentity();
    EXPECT_EQ(identity.macAddr, "02:00:00:00:00:01");
    EXPECT_EQ(identity.ipAddr, kNoIpText);

    shOk("ip -6 addr add ::ffff:172.16.4.2/128 dev eth0 nodad");
    identity = getNetworkIdentity();
    EXPECT_EQ(identity.ipAddr, "172.16.4.2");
}

TEST(NetworkIdentity, LoopbackAddressListedFirstIsSkipped) {
    addInterface("eth0", "02:00:00:00:00:01", "", true);
    shOk("ip addr add 127.0.0.2/8 dev eth0");
    shOk("ip addr add 192.168.0.9/24 dev eth0");
    shOk("ip addr add 192.168.0.10/24 dev eth0");
    // The kernel lists them in this order; the probe must skip the first, not sort.
    ASSERT_EQ(shOutput("ip -4 -o addr show dev eth0 | awk '{print $4}' | tr '\\n' ' '"),
              "127.0.0.2/8 192.168.0.9/24 192.168.0.10/24 ");
    const NetworkIdentity identity = getNetworkIdentity();
    EXPECT_EQ(identity.ipAddr, "192.168.0.9");
}

}  // namespace
}  // namespace qrlabel::testing
