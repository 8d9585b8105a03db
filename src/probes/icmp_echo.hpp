// Builds and recognises the ICMP messages of the reachability probe.

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qrlabel::probes {

inline constexpr std::size_t kEchoRequestSize = 13;

// The ICMP echo request (RFC 792) the reachability probe sends: type 8, code 0, the
// RFC 1071 checksum, `identifier` and sequence number 1 big-endian, then the five bytes
// "HELLO". For identifier 0x1234: 08 00 02 39 12 34 00 01 48 45 4C 4C 4F.
std::array<std::uint8_t, kEchoRequestSize> buildEchoRequest(std::uint16_t identifier);

// The Internet checksum (RFC 1071) of `bytes`: the one's complement of the one's complement
// sum of big-endian 16-bit words; an odd last byte is the high byte of a word whose low byte
// is 0. Summing a message that holds its own correct checksum gives 0.
std::uint16_t computeInternetChecksum(std::span<const std::uint8_t> bytes);

// The ICMP message inside an IPv4 datagram as a raw socket delivers it: the bytes after the
// header of 4 * IHL bytes. Empty when the datagram is shorter than 20 bytes, when IHL is
// below 5, or when the header length points past the datagram; the result always lies within
// `datagram`.
std::span<const std::uint8_t> stripIpv4Header(std::span<const std::uint8_t> datagram);

// True iff `message` parses as an ICMPv4 message of type 0 (echo reply): at least 4 bytes,
// and for type 0 at least the 8 bytes up to identifier and sequence number. Code, checksum,
// identifier, sequence number and data are not compared.
bool isEchoReply(std::span<const std::uint8_t> message);

// isEchoReply of the ICMP message inside `datagram` (see stripIpv4Header); false when the
// datagram holds no IPv4 header.
bool isEchoReplyDatagram(std::span<const std::uint8_t> datagram);

}  // namespace qrlabel::probes
