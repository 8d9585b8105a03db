// Turns an errno value into the text a user reads.

#pragma once

#include <string>

namespace qrlabel::sys {

// The system's description of `errnum` as a user sees it: strerror's text with its first
// letter in lower case ("no such file or directory").
std::string describeErrno(int errnum);

}  // namespace qrlabel::sys
