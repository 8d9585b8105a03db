// Finds and trims Unicode white space in UTF-8 text.

#pragma once

#include <cstddef>
#include <string_view>

namespace qrlabel::text {

// White space is every character with the Unicode White_Space property: U+0009..U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.

// Byte length of the white-space character that `text` starts with (1 to 3), or 0 when it
// starts with anything else, including bytes that are not valid UTF-8.
std::size_t leadingSpaceLength(std::string_view text) noexcept;

// `text` without white space at either end. Trimming stops at the first character that is
// not white space, and at any byte sequence that is not valid UTF-8.
std::string_view trimUnicodeSpace(std::string_view text) noexcept;
std::string_view trimLeadingUnicodeSpace(std::string_view text) noexcept;
std::string_view trimTrailingUnicodeSpace(std::string_view text) noexcept;

}  // namespace qrlabel::text
