#include "text/decimal.hpp"

#include <charconv>

namespace qrlabel::text {

bool isAllDigits(std::string_view digits) noexcept {
    if (digits.empty()) return false;
    for (const char c : digits)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<std::uint64_t> parseDecimal(std::string_view digits) noexcept {
    // from_chars takes no sign for an unsigned type, but it stops at the first non-digit
    // rather than failing, so the whole text is checked first.
    if (!isAllDigits(digits)) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace qrlabel::text
