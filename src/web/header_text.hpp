#pragma once

#include <string_view>

namespace qrlabel::web {

// `s` without the optional white space (spaces and tabs) that HTTP allows around field
// values and list items.
inline std::string_view trimOptionalWhitespace(std::string_view s) noexcept {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace qrlabel::web
