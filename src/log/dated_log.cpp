#include "log/dated_log.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace qrlabel::log {
namespace {

// Standard error is one descriptor for the whole process; lines must reach it one by one.
std::mutex& standardErrorLock() noexcept {
    static std::mutex lock;
    return lock;
}

void writeWhole(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string formatLogLine(const std::tm& localTime, std::string_view message) {
    char prefix[96];  // room for the widest ints
    const int n = std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ",
                                localTime.tm_year + 1900, localTime.tm_mon + 1, localTime.tm_mday,
                                localTime.tm_hour, localTime.tm_min, localTime.tm_sec);
    std::string line(prefix, n <= 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof prefix - 1));
    line.reserve(line.size() + message.size() + 1);
    for (const char c : message) {
        if (c == '\n') {
            line.append("\\n");
        } else if (c == '\r') {
            line.append("\\r");
        } else {
            line.push_back(c);
        }
    }
    line.push_back('\n');
    return line;
}

void logLine(std::string_view message) noexcept {
    try {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        const std::string line = formatLogLine(local, message);
        const std::lock_guard lock(standardErrorLock());
        writeWhole(STDERR_FILENO, line);
    } catch (...) {
        // Out of memory while logging: the line is lost, the service goes on.
    }
}

}  // namespace qrlabel::log
