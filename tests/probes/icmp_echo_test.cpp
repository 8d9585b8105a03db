/*
 * Pins the bytes of an echo request, the Internet checksum, and the conditions under which a raw
 * IPv4 datagram counts as an echo reply. makeDatagram puts a header of chosen length in front of a
 * message, and the table of datagrams varies the header, the type, the code and the length around
 * one good reply. The last test feeds pseudo-random bytes to stripIpv4Header and predicts the
 * answer of isEchoReplyDatagram from the slice it returns, so the two must agree on where the
 * message begins.
 */
#include "probes/icmp_echo.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qrlabel::probes {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An IPv4 header of `ihl` 32-bit words (protocol ICMP) followed by `icmp`.
Bytes makeDatagram(std::uint8_t ihl, const Bytes& icmp) {
    // The value of ihl must be 3 to 15: below 3 there is no offset 9 to write, and above 15 it
    // would spill into the version nibble. With 5 the header is 20 bytes and starts with 0x45.
    Bytes datagram(std::size_t{ihl} * 4, 0);
    datagram[0] = static_cast<std::uint8_t>(0x40 | ihl);
    datagram[9] = 1;
    datagram.insert(datagram.end(), icmp.begin(), icmp.end());
    return datagram;
}

// The checksum field is zero although these bytes would need 0x0A39, and the tests still expect
// acceptance, so recognition must not depend on the checksum.
const Bytes kEchoReply = {0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00, 0x01, 'H', 'E', 'L', 'L', 'O'};

TEST(BuildEchoRequest, EncodesTypeChecksumIdentifierSequenceAndData) {
    const auto bytes = buildEchoRequest(0x1234);
    // The words 0800, 1234, 0001, 4845, 4C4C and 4F00 add up to FDC6, whose complement is the
    // checksum 0239.
    const Bytes want = {0x08, 0x00, 0x02, 0x39, 0x12, 0x34, 0x00,
                        0x01, 0x48, 0x45, 0x4C, 0x4C, 0x4F};
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), want);
}

TEST(BuildEchoRequest, ChecksumSumsToZeroAcrossIdentifiers) {
    // The counter is 32 bits wide so that it can pass 0xFFFF and end the loop; the last identifier
    // tried is 0xFFF0.
    for (std::uint32_t id = 0; id <= 0xFFFF; id += 0x0FFF) {
        SCOPED_TRACE(id);
        const auto bytes = buildEchoRequest(static_cast<std::uint16_t>(id));
        // A message that contains its own correct checksum sums to 0xFFFF, whose complement is 0.
        EXPECT_EQ(computeInternetChecksum(bytes), 0);
        EXPECT_EQ(bytes[4], id >> 8);
        EXPECT_EQ(bytes[5], id & 0xFF);
    }
}

TEST(ComputeInternetChecksum, SumsBigEndianWordsWithOddByteAsHighHalf) {
    struct Row {
        const char* name;
        Bytes input;
        std::uint16_t want;
    };
    // In the odd-length row F2 counts as F200: 0001 + F200 = F201, complement 0DFE. In the carry
    // row FFFF + 0001 = 10000 folds to 0001, complement FFFE.
    const Row rows[] = {
        {"empty", {}, 0xFFFF},
        {"one byte is the high half", {0x01}, 0xFEFF},
        {"odd length", {0x00, 0x01, 0xF2}, 0x0DFE},
        {"carry folds back in", {0xFF, 0xFF, 0x00, 0x01}, 0xFFFE},
        {"RFC 1071 example", {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}, 0x220D},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(computeInternetChecksum(row.input), row.want);
    }
}

TEST(IsEchoReplyDatagram, AcceptsOnlyEchoRepliesInsideWellFormedDatagrams) {
    // The header is 24 bytes, so a parser that assumed 20 would take the option byte for the
    // message type.
    Bytes withOptions = makeDatagram(6, kEchoReply);
    withOptions[20] = 0x08;  // an option byte that looks like an echo request
    Bytes reply7(kEchoReply.begin(), kEchoReply.begin() + 7);
    Bytes reply8(kEchoReply.begin(), kEchoReply.begin() + 8);
    // The checksum is right (0301 + FCFE = FFFF) and the length is the minimum of 8, so only the
    // type can cause the rejection.
    Bytes unreachable = {0x03, 0x01, 0xFC, 0xFE, 0, 0, 0, 0};
    Bytes request(kEchoReply);
    request[0] = 0x08;
    Bytes otherCode(kEchoReply);
    otherCode[1] = 0x05;
    Bytes pointsPast = makeDatagram(5, kEchoReply);
    pointsPast[0] = 0x4F;  // 60-byte header, 33-byte datagram
    Bytes headerTooShort = makeDatagram(5, kEchoReply);
    headerTooShort[0] = 0x40;  // header length 0: the header would be read as the message

    struct Row {
        const char* name;
        Bytes datagram;
        bool want;
    };
    const Row rows[] = {
        {"echo reply, 20-byte header", makeDatagram(5, kEchoReply), true},
        {"echo reply after header options", withOptions, true},
        {"echo reply of exactly 8 bytes", makeDatagram(5, reply8), true},
        {"echo reply with another code", makeDatagram(5, otherCode), true},
        {"echo reply of 7 bytes", makeDatagram(5, reply7), false},
        {"destination unreachable", makeDatagram(5, unreachable), false},
        {"echo request", makeDatagram(5, request), false},
        {"type 0 in 3 bytes", makeDatagram(5, {0, 0, 0}), false},
        {"header only", makeDatagram(5, {}), false},
        {"header length past the datagram", pointsPast, false},
        {"header length below 20 bytes", headerTooShort, false},
        {"shorter than an IPv4 header", Bytes(19, 0), false},
        {"empty", {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isEchoReplyDatagram(row.datagram), row.want);
    }
}

TEST(IsEchoReply, ParsesTheMessageAlone) {
    EXPECT_TRUE(isEchoReply(kEchoReply));
    EXPECT_FALSE(isEchoReply(Bytes(kEchoReply.begin(), kEchoReply.begin() + 7)));
    EXPECT_FALSE(isEchoReply(Bytes{}));
}

TEST(StripIpv4Header, StaysInsideTheDatagramForAnyBytes) {
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 2000; ++round) {
        // Sizes run from 0 to 1500, so empty and very short datagrams are met as well.
        const std::size_t size = static_cast<std::size_t>(round) % 1501;
        Bytes datagram(size);
        for (auto& b : datagram) b = static_cast<std::uint8_t>(byte(random));
        const auto message = stripIpv4Header(datagram);
        const std::size_t headerSize = std::size_t{datagram.empty() ? 0u : datagram[0] & 0x0Fu} * 4;
        // An empty slice stands for a rejected header or one with nothing after it, and leaves no
        // first byte to read below.
        if (message.empty()) continue;
        // Equal pointers show that the slice points into the datagram's own storage, so it is
        // valid only while the datagram is.
        ASSERT_EQ(message.data(), datagram.data() + headerSize);
        ASSERT_EQ(message.size(), datagram.size() - headerSize);
        const bool want = message[0] == 0 && message.size() >= 8;
        ASSERT_EQ(isEchoReplyDatagram(datagram), want);
    }
}

}  // namespace
}  // namespace qrlabel::probes
