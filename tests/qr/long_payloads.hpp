// Test input: long payloads that mix the segment modes, named for tables.

#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qrlabel::qr::testing {

inline std::string repeated(std::string_view unit, std::size_t length) {
    std::string s;
    while (s.size() < length) s.append(unit);
    s.resize(length);
    return s;
}

struct LongRow {
    std::string name;
    std::string payload;
};

// Mixed URLs and digits, upper-case URLs and digits, digits then lower case, alphanumerics
// then lower case, one mode throughout, and payloads at the ends of the width classes.
inline std::vector<LongRow> longPayloads() {
    return {
        {"URL and 300 digits", "https://x.test/?id=" + repeated("0123456789", 300)},
        {"label and 1,000 digits", "device-" + repeated("9876543210", 1000)},
        {"50 zeros and lower case", std::string(50, '0') + "abc"},
        {"2,400 digits and lower case", repeated("31415926535", 2400) + "ab"},
        {"upper-case URL and digits", "HTTPS://X.TEST/ID/" + repeated("1234567", 120)},
        {"alphanumerics then lower case", repeated("ABC-12/", 400) + "tail"},
        {"lower case with digit runs", repeated("label-42-id-000111222333444-", 900)},
        {"all digits", repeated("8", 1000)},
        {"all upper case", repeated("QRLABEL ", 700)},
        {"all bytes", repeated("lower case text, ", 1500)},
        {"digits and bytes alternating in short runs", repeated("12a34b", 600)},
    };
}

}  // namespace qrlabel::qr::testing
