#include "probes/icmp_echo.hpp"

namespace qrlabel::probes {
namespace {

constexpr std::uint8_t kTypeEchoReply = 0;
constexpr std::uint8_t kTypeEchoRequest = 8;
constexpr std::uint16_t kSequenceNumber = 1;
constexpr std::size_t kMinIpv4HeaderSize = 20;
constexpr std::size_t kMinIcmpSize = 4;   // type, code, checksum
constexpr std::size_t kMinEchoSize = 8;   // ... identifier, sequence number

void putBigEndian16(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 8);
    out[1] = static_cast<std::uint8_t>(value & 0xFFu);
}

}  // namespace

std::array<std::uint8_t, kEchoRequestSize> buildEchoRequest(std::uint16_t identifier) {
    std::array<std::uint8_t, kEchoRequestSize> bytes{
        kTypeEchoRequest, 0, 0, 0, 0, 0, 0, 0, 'H', 'E', 'L', 'L', 'O'};
    putBigEndian16(&bytes[4], identifier);
    putBigEndian16(&bytes[6], kSequenceNumber);
    putBigEndian16(&bytes[2], computeInternetChecksum(bytes));
    return bytes;
}

std::uint16_t computeInternetChecksum(std::span<const std::uint8_t> bytes) {
    // 32 bits hold the sum of up to 65537 words before the carries are folded; fold as we go
    // so that any length is safe.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const std::uint32_t high = bytes[i];
        const std::uint32_t low = i + 1 < bytes.size() ? bytes[i + 1] : 0u;
        sum += (high << 8) | low;
        sum = (sum & 0xFFFFu) + (sum >> 16);
    }
    sum = (sum & 0xFFFFu) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFFu);
}

std::span<const std::uint8_t> stripIpv4Header(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < kMinIpv4HeaderSize) return {};
    const std::size_t headerSize = std::size_t{datagram[0] & 0x0Fu} * 4;
    // A header shorter than 20 bytes is not IPv4; one longer than the datagram has no message.
    if (headerSize < kMinIpv4HeaderSize || headerSize > datagram.size()) return {};
    return datagram.subspan(headerSize);
}

bool isEchoReply(std::span<const std::uint8_t> message) {
    if (message.size() < kMinIcmpSize) return false;
    if (message[0] != kTypeEchoReply) return false;
    return message.size() >= kMinEchoSize;
}

bool isEchoReplyDatagram(std::span<const std::uint8_t> datagram) {
    return isEchoReply(stripIpv4Header(datagram));
}

}  // namespace qrlabel::probes
