// Reads whole files, or up to a bound.

#pragma once

#include <cstddef>
#include <string>

#include "sys/result.hpp"

namespace qrlabel::sys {

// Reads the whole file at `path` (relative paths count from the working directory).
// No size limit. On failure the message names the failed step, the path (its bytes as they
// are) and the system's reason in lower case: "open /x: no such file or directory",
// "read /etc: is a directory". A path holding a NUL byte cannot be opened:
// "open <path>: invalid argument", the NUL byte kept in the message.
Result<std::string> readFile(const std::string& path);

// As readFile, but reads no more than `limit` + 1 bytes: a result longer than `limit` bytes
// means that the file holds more than `limit`, and the rest of it is left unread. Files, device
// nodes and files that grow while they are read all take at most `limit` + 1 bytes of memory.
Result<std::string> readFileUpTo(const std::string& path, std::size_t limit);

}  // namespace qrlabel::sys
