#include "sys/errno_text.hpp"

#include <cstring>

namespace qrlabel::sys {

std::string describeErrno(int errnum) {
    char buffer[256];
    // GNU strerror_r: returns either `buffer` or a static text, never fails.
    std::string text = ::strerror_r(errnum, buffer, sizeof buffer);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

}  // namespace qrlabel::sys
