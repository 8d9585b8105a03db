// Reads unsigned decimal numbers strictly, overflow included.

#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qrlabel::text {

// `digits` as an unsigned decimal number: one or more of 0..9 and nothing else (no sign, no
// white space). Nothing when `digits` is empty, holds any other byte, or exceeds 2^64 - 1.
std::optional<std::uint64_t> parseDecimal(std::string_view digits) noexcept;

// True iff `digits` is one or more of 0..9 and nothing else, whatever its value.
bool isAllDigits(std::string_view digits) noexcept;

}  // namespace qrlabel::text
