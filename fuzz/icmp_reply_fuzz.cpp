// Any datagram that a raw ICMP socket may deliver: finding the ICMP message behind the IPv4
// header and judging it stays within the datagram, and agrees with the header's own length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "probes/icmp_echo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qrlabel::probes;
    const std::span<const std::uint8_t> datagram(data, size);
    const std::span<const std::uint8_t> message = stripIpv4Header(datagram);
    if (!message.empty()) {
        const std::size_t headerLength = 4u * (data[0] & 0x0Fu);
        if (message.data() != data + headerLength || message.size() != size - headerLength)
            std::abort();
    }
    const bool reply = isEchoReplyDatagram(datagram);
    if (reply && (message.size() < 8 || message[0] != 0)) std::abort();
    if (reply != isEchoReply(message) && !message.empty()) std::abort();

    // The checksum of a message holding its own checksum sums to zero.
    auto request = buildEchoRequest(static_cast<std::uint16_t>(size));
    if (computeInternetChecksum(request) != 0) std::abort();
    computeInternetChecksum(datagram);
    return 0;
}
