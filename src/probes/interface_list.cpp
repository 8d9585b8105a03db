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

// The kernel batches dump messages into datagrams of up to about 32 KiB; a larger one (a
// single huge message) is measured first and the buffer grown to fit.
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
        const ssize_t pending = ::recv(socket.get(), nullptr, 0, MSG_PEEK | MSG_TRUNC);
        if (pending < 0 && errno == EINTR) continue;
        if (pending < 0) return false;
        if (static_cast<std::size_t>(pending) > buffer.size())
            buffer.resize(static_cast<std::size_t>(pending));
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
            // NLM_F_DUMP_INTR (the list changed while it was dumped) is accepted as it
            // comes: a page shows a snapshot either way, and the next request reads afresh.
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

// The attributes behind a fixed header of `headerSize` bytes.
Bytes skipHeader(Bytes payload, std::size_t headerSize) {
    return payload.subspan(std::min(alignNetlink(headerSize), payload.size()));
}

std::optional<InterfaceRecord> parseLink(Bytes payload) {
    const auto info = readStruct<ifinfomsg>(payload);
    if (!info) return std::nullopt;
    InterfaceRecord record;
    record.index = info->ifi_index;
    record.flags = info->ifi_flags;
    record.linkType = info->ifi_type;
    forEachAttribute(skipHeader(payload, sizeof(ifinfomsg)), [&](std::uint16_t type, Bytes value) {
        if (type == IFLA_IFNAME) {
            const std::string_view name(reinterpret_cast<const char*>(value.data()), value.size());
            record.name = std::string(name.substr(0, name.find('\0')));
        } else if (type == IFLA_ADDRESS) {
            // The full length, however long (InfiniBand has 20 bytes, tunnels 4 or 16).
            record.hwAddr.assign(value.begin(), value.end());
        }
    });
    return record;
}

struct AddressEntry {
    int interfaceIndex;
    AddressBytes address;
};

// IPv4 and IPv6 entries only; other families are not IP addresses.
std::optional<AddressEntry> parseAddress(Bytes payload) {
    const auto info = readStruct<ifaddrmsg>(payload);
    if (!info || (info->ifa_family != AF_INET && info->ifa_family != AF_INET6)) return std::nullopt;
    // IFA_LOCAL is the local end of a point-to-point link, where IFA_ADDRESS is the peer's;
    // on other links IFA_ADDRESS alone may be present.
    std::optional<AddressBytes> local;
    std::optional<AddressBytes> address;
    forEachAttribute(skipHeader(payload, sizeof(ifaddrmsg)), [&](std::uint16_t type, Bytes value) {
        if (type == IFA_LOCAL) local.emplace(value.begin(), value.end());
        if (type == IFA_ADDRESS) address.emplace(value.begin(), value.end());
    });
    if (!local && !address) return std::nullopt;
    return AddressEntry{static_cast<int>(info->ifa_index), local ? *local : *address};
}

template <typename T>
Bytes viewBytes(const T& value) {
    return Bytes(reinterpret_cast<const std::uint8_t*>(&value), sizeof value);
}

std::optional<std::vector<InterfaceRecord>> dumpLinks() {
    ifinfomsg request{};
    request.ifi_family = AF_UNSPEC;
    std::vector<InterfaceRecord> interfaces;
    const bool ok =
        dumpRoutingTable(RTM_GETLINK, viewBytes(request), RTM_NEWLINK, [&](Bytes payload) {
            if (auto record = parseLink(payload)) interfaces.push_back(std::move(*record));
        });
    if (!ok) return std::nullopt;
    return interfaces;
}

// Attaches every IPv4 and IPv6 address to its interface, in the kernel's order.
bool dumpAddresses(std::vector<InterfaceRecord>& interfaces) {
    ifaddrmsg request{};
    request.ifa_family = AF_UNSPEC;
    for (InterfaceRecord& record : interfaces) record.addresses.emplace();
    return dumpRoutingTable(RTM_GETADDR, viewBytes(request), RTM_NEWADDR, [&](Bytes payload) {
        auto entry = parseAddress(payload);
        if (!entry) return;
        const auto owner = std::find_if(
            interfaces.begin(), interfaces.end(),
            [&](const InterfaceRecord& record) { return record.index == entry->interfaceIndex; });
        if (owner != interfaces.end()) owner->addresses->push_back(std::move(entry->address));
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
