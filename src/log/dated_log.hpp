#pragma once

#include <string_view>

namespace qrlabel::log {

// Writes "YYYY/MM/DD HH:MM:SS <message>\n" to standard error with one write call, so lines
// from different threads never interleave. Local time. Failures to write are ignored.
void logLine(std::string_view message) noexcept;

// The prefix alone, for a given local time: "2026/12/15 09:05:07 ".
std::string_view formatLogPrefix(const struct tm& localTime, char (&buffer)[32]) noexcept;

}  // namespace qrlabel::log
