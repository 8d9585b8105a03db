// Writes the service's log: dated lines on standard error.

#pragma once

#include <string_view>

namespace qrlabel::log {

// Writes "YYYY/MM/DD HH:MM:SS <message>\n" to standard error with one write call, so lines
// from different threads never interleave. Local time. Failures to write are ignored.
void logLine(std::string_view message) noexcept;

}  // namespace qrlabel::log
