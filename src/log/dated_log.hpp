// Writes the service's log: dated lines on standard error.

#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace qrlabel::log {

// Writes formatLogLine(the local time now, message) to standard error. The line goes out
// whole: a short write is finished with more, a write interrupted by a signal is made again,
// and a lock keeps lines from different threads from interleaving, whatever their length.
// Any other failure to write drops the rest of that line; the next line is written anew.
void logLine(std::string_view message) noexcept;

// "YYYY/MM/DD HH:MM:SS <message>\n" for `localTime`, each field zero-padded to its width.
// A line feed or carriage return inside `message` is written as the two characters "\n" or
// "\r", so that one message is always one line and no message can forge the next one's date.
std::string formatLogLine(const std::tm& localTime, std::string_view message);

}  // namespace qrlabel::log
