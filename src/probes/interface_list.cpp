#include "probes/interface_list.hpp"

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>

#include "sys/unique_fd.hpp"

namespace qrlabel::probes {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Large enough for any dump message the kernel queues (it sizes dump batches to what we
// have read with before); a truncated read still fails cleanly.
constexpr std::size_t kReceiveBufferSize = 32 * 1024;

constexpr std::size_t alignNetlink(std::size_t size) { return (size + 3) & ~std::size_t{3}; }

template <typename T>
std::optional<T> readStruct(Bytes bytes) {
    if (bytes.size() < sizeof(T)) return std::nullopt;
    T value;
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
}

// Calls `onAttribute(type, value)` for every well-formed routing attribute in `bytes`;
// stops at the first one whose length does not fit.
void forEachAttribute(Bytes bytes, const std::function<void(std::uint16_t, Bytes)>& onAttribute) {
    while (const auto attribute = readStruct<rtattr>(bytes)) {
        const std::size_t length = attribute->rta_len;
        if (length < sizeof(rtattr) || length > bytes.size()) return;
        onAttribute(attribute->rta_type, bytes.subspan(sizeof(rtattr), length - sizeof(rtattr)));
        bytes = bytes.subspan(std::min(alignNetlink(length), bytes.size()));
    }
}

// Sends one dump request of `type` with the family header `request` and hands the payload
// of every answering message of `answerType` to `onMessage`. False when the socket cannot
// be used, a read is truncated, or the kernel reports an error.
bool dumpRoutingTable(std::uint16_t type, Bytes request, std::uint16_t answerType,
                      const std::function<void(Bytes)>& onMessage) {
    const sys::UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!socket) return false;

    constexpr std::uint32_t kSequence = 1;
    std::vector<std::uint8_t> message(NLMSG_HDRLEN + alignNetlink(request.size()), 0);
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_HDRLEN + request.size());
    header.nlmsg_type = type;
    header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    header.nlmsg_seq = kSequence;
    std::memcpy(message.data(), &header, sizeof header);
    std::memcpy(message.data() + NLMSG_HDRLEN, request.data(), request.size());
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.get(), message.data(), header.nlmsg_len, 0,
                 reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
        return false;

    std::vector<std::uint8_t> buffer(kReceiveBufferSize);
    for (;;) {
        sockaddr_nl sender{};
        iovec chunk{buffer.data(), buffer.size()};
        msghdr received{};
        received.msg_name = &sender;
        received.msg_namelen = sizeof sender;
        received.msg_iov = &chunk;
        received.msg_iovlen = 1;
        const ssize_t count = ::recvmsg(socket.get(), &received, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0 || (received.msg_flags & MSG_TRUNC) != 0) return false;
        if (sender.nl_pid != 0) continue;  // only the kernel answers dumps

        Bytes rest(buffer.data(), static_cast<std::size_t>(count));
        while (const auto reply = readStruct<nlmsghdr>(rest)) {
            const std::size_t length = reply->nlmsg_len;
            if (length < NLMSG_HDRLEN || length > rest.size()) return false;
            const Bytes payload = rest.subspan(NLMSG_HDRLEN, length - NLMSG_HDRLEN);
            rest = rest.subspan(std::min(alignNetlink(length), rest.size()));
            if (reply->nlmsg_seq != kSequence) continue;
            if (reply->nlmsg_type == NLMSG_ERROR) return false;
            if (reply->nlmsg_type == NLMSG_DONE) {
                const auto status = readStruct<int>(payload);
                return !status || *status >= 0;
            }
            if (reply->nlmsg_type == answerType) onMessage(payload);
        }
    }
}

std::optional<std::vector<InterfaceRecord>> dumpLinks() {
    ifinfomsg request{};
    request.ifi_family = AF_UNSPEC;
    std::vector<InterfaceRecord> interfaces;
    const bool ok = dumpRoutingTable(
        RTM_GETLINK, Bytes(reinterpret_cast<const std::uint8_t*>(&request), sizeof request),
        RTM_NEWLINK, [&](Bytes payload) {
            const auto info = readStruct<ifinfomsg>(payload);
            if (!info) return;
            InterfaceRecord record;
            record.index = info->ifi_index;
            record.flags = info->ifi_flags;
            record.linkType = info->ifi_type;
            forEachAttribute(payload.subspan(std::min(alignNetlink(sizeof(ifinfomsg)),
                                                      payload.size())),
                             [&](std::uint16_t type, Bytes value) {
                                 if (type == IFLA_IFNAME) {
                                     const std::string_view name(
                                         reinterpret_cast<const char*>(value.data()),
                                         value.size());
                                     record.name = std::string(name.substr(0, name.find('\0')));
                                 } else if (type == IFLA_ADDRESS) {
                                     record.hwAddr.assign(value.begin(), value.end());
                                 }
                             });
            interfaces.push_back(std::move(record));
        });
    if (!ok) return std::nullopt;
    return interfaces;
}

// Attaches every IPv4 and IPv6 address to its interface, in the kernel's order.
bool dumpAddresses(std::vector<InterfaceRecord>& interfaces) {
    ifaddrmsg request{};
    request.ifa_family = AF_UNSPEC;
    for (InterfaceRecord& record : interfaces) record.addresses.emplace();
    return dumpRoutingTable(
        RTM_GETADDR, Bytes(reinterpret_cast<const std::uint8_t*>(&request), sizeof request),
        RTM_NEWADDR, [&](Bytes payload) {
            const auto info = readStruct<ifaddrmsg>(payload);
            if (!info || (info->ifa_family != AF_INET && info->ifa_family != AF_INET6)) return;
            // IFA_LOCAL is the local end of a point-to-point link, where IFA_ADDRESS is the
            // peer's; on other links only IFA_ADDRESS may be present.
            std::optional<AddressBytes> local, address;
            forEachAttribute(payload.subspan(std::min(alignNetlink(sizeof(ifaddrmsg)),
                                                      payload.size())),
                             [&](std::uint16_t type, Bytes value) {
                                 if (type == IFA_LOCAL) local.emplace(value.begin(), value.end());
                                 if (type == IFA_ADDRESS)
                                     address.emplace(value.begin(), value.end());
                             });
            const auto owner = std::find_if(
                interfaces.begin(), interfaces.end(), [&](const InterfaceRecord& record) {
                    return record.index == static_cast<int>(info->ifa_index);
                });
            if (owner == interfaces.end() || !(local || address)) return;
            owner->addresses->push_back(local ? std::move(*local) : std::move(*address));
        });
}

}  // namespace

std::optional<std::vector<InterfaceRecord>> listInterfaces() {
    std::optional<std::vector<InterfaceRecord>> interfaces = dumpLinks();
    if (!interfaces) return std::nullopt;
    if (!dumpAddresses(*interfaces))
        for (InterfaceRecord& record : *interfaces) record.addresses.reset();
    return interfaces;
}

}  // namespace qrlabel::probes
