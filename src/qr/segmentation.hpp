// Splits a payload into numeric, alphanumeric and byte segments of the fewest bits.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qrlabel::qr {

// The three encoding modes we use (ISO/IEC 18004, 7.4): no ECI, no kanji.
enum class SegmentMode : std::uint8_t { numeric, alphanumeric, byte };

// The versions whose character-count fields share one width: 1..9, 10..26, 27..40.
enum class CountWidthClass : std::uint8_t { small, medium, large };

CountWidthClass countWidthClassOf(int version);  // version 1..40

// Bits of the character-count field of `mode` in `widthClass` (ISO/IEC 18004, table 3):
// numeric 10/12/14, alphanumeric 9/11/13, byte 8/16/16.
int countFieldBits(SegmentMode mode, CountWidthClass widthClass);

// True iff byte `c` can be carried in `mode`: numeric takes 0-9; alphanumeric takes 0-9,
// A-Z (upper case only), space and $ % * + - . / :; byte takes every byte.
bool fitsMode(char c, SegmentMode mode);

// The most general mode that every byte of `payload` fits (numeric for an empty one).
SegmentMode mostGeneralMode(std::string_view payload);

// Bits of one segment of `length` characters in `mode`: the 4-bit mode indicator, the count
// field and the data (numeric 10 bits per 3 digits, 4 or 7 for a remainder of 1 or 2;
// alphanumeric 11 per pair, 6 for a single; byte 8 each).
std::size_t segmentBits(SegmentMode mode, std::size_t length, CountWidthClass widthClass);

// A run of the payload carried in one mode: bytes [begin, begin + length).
struct Segment {
    SegmentMode mode = SegmentMode::byte;
    std::size_t begin = 0;
    std::size_t length = 0;

    bool operator==(const Segment&) const = default;
};

struct Segmentation {
    std::vector<Segment> segments;  // in payload order, covering it exactly
    std::size_t bits = 0;           // their total in the width class they were made for
};

// How `payload` (not empty) is carried when the count fields have the widths of
// `widthClass`: one segment in its most general mode, unless some split into numeric,
// alphanumeric and byte segments takes strictly fewer bits; then a split with the fewest bits.
// Linear in the payload's length. A segment may hold more characters than its count field
// can express; such a segment alone needs more bits than any version of the class holds.
Segmentation segmentPayload(std::string_view payload, CountWidthClass widthClass);

}  // namespace qrlabel::qr
