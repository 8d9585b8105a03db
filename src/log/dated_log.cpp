#include "log/dated_log.hpp"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace qrlabel::log {
namespace {

// The prefix alone, for a given local time: "2026/12/15 09:05:07 ".
std::string_view formatLogPrefix(const struct tm& localTime, char (&buffer)[32]) noexcept {
    const int n = std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d %02d:%02d:%02d ",
                                localTime.tm_year + 1900, localTime.tm_mon + 1, localTime.tm_mday,
                                localTime.tm_hour, localTime.tm_min, localTime.tm_sec);
    if (n <= 0) return {};
    return {buffer, static_cast<std::size_t>(n) < sizeof buffer ? static_cast<std::size_t>(n)
                                                                : sizeof buffer - 1};
}

}  // namespace

void logLine(std::string_view message) noexcept {
    try {
        const std::time_t now = std::time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        char prefix[32];
        std::string line(formatLogPrefix(local, prefix));
        line.append(message);
        line.push_back('\n');
        // One write per line; a short write on a pipe to a slow reader is finished off.
        std::string_view rest = line;
        while (!rest.empty()) {
            const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    } catch (...) {
        // Out of memory while logging: the line is lost, the service goes on.
    }
}

}  // namespace qrlabel::log
