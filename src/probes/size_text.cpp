#include "probes/size_text.hpp"

#include <cassert>
#include <cmath>
#include <cstdio>

namespace qrlabel::probes {

std::string formatSizeText(double gibibytes) {
    assert(std::isfinite(gibibytes) && gibibytes >= 0.0);
    // glibc's printf converts the exact binary value and rounds it in the current rounding
    // mode; nothing in this process leaves FE_TONEAREST, so halves go to the even digit.
    // Our inputs come from 64-bit counts, so at most 20 integer digits: the buffer is ample,
    // and a longer text would still be measured before it is written.
    char buffer[64];
    const int length = std::snprintf(buffer, sizeof buffer, "%.1f GB", gibibytes);
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < sizeof buffer)
        return std::string(buffer, static_cast<std::size_t>(length));
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%.1f GB", gibibytes);
    text.pop_back();
    return text;
}

}  // namespace qrlabel::probes
