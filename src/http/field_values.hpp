// Reads header field values: the white space around them and comma-separated lists.

#pragma once

#include <string_view>
#include <type_traits>

#include "text/ascii_case.hpp"

namespace qrlabel::http {

// `s` without the optional white space (spaces and tabs) that HTTP allows around field
// values and list items.
inline std::string_view trimOptionalWhitespace(std::string_view s) noexcept {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Calls `each` with every item of the comma-separated list `value` (RFC 9110, section 5.6.1),
// without the white space around it; empty items are skipped, as the list syntax allows them.
// When `each` returns a bool, false stops the walk after that item.
template <typename Each>
void forEachListItem(std::string_view value, Each&& each) {
    for (;;) {
        const std::size_t comma = value.find(',');
        const std::string_view item = trimOptionalWhitespace(value.substr(0, comma));
        if (!item.empty()) {
            if constexpr (std::is_same_v<std::invoke_result_t<Each&, std::string_view>, bool>) {
                if (!each(item)) return;
            } else {
                each(item);
            }
        }
        if (comma == std::string_view::npos) return;
        value.remove_prefix(comma + 1);
    }
}

// True when the list `value` holds `token`, compared as HTTP tokens are (ASCII case folded).
inline bool listHasToken(std::string_view value, std::string_view token) {
    bool found = false;
    forEachListItem(value, [&](std::string_view item) {
        if (text::equalsIgnoringAsciiCase(item, token)) found = true;
    });
    return found;
}

}  // namespace qrlabel::http
