// Percent-encodes bytes for URLs, and decodes such escapes.

#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qrlabel::text {

// `text` with every byte for which `isKept` is false written as %XX (upper-case hex, as
// RFC 3986 recommends); the kept bytes stay as they are.
std::string percentEncode(std::string_view text, bool (*isKept)(unsigned char byte));

// The size of percentEncode(text, isKept), without making it.
std::size_t percentEncodedSize(std::string_view text, bool (*isKept)(unsigned char byte));

// True iff `byte` is one of RFC 3986's unreserved characters: ASCII letters, digits, "-._~".
bool isUnreserved(unsigned char byte) noexcept;

// Decodes %XX escapes (either hex case); '+' stays '+'. Nothing when a '%' is not followed
// by two hex digits. The result may hold any byte, '/' and NUL included.
std::optional<std::string> decodePercent(std::string_view text);

// decodePercent within `text` itself, which a decoded text never outgrows: the number of
// decoded bytes, now at the start of `text`, or nothing (and `text` partly rewritten) as
// decodePercent.
std::optional<std::size_t> decodePercentInPlace(std::span<char> text);

}  // namespace qrlabel::text
