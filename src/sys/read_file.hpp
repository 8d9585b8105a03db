#pragma once

#include <string>

#include "sys/result.hpp"

namespace qrlabel::sys {

// Reads the whole file at `path` (relative paths count from the working directory).
// No size limit. On failure the message names the failed step, the path and the system's
// reason in lower case: "open /x: no such file or directory", "read /etc: is a directory".
// A path holding a NUL byte cannot be opened: "open <path>: invalid argument".
Result<std::string> readFile(const std::string& path);

}  // namespace qrlabel::sys
