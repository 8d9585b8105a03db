// What the board's clients share: a connection to the packaged service (at 127.0.0.1:1243,
// or where `useServiceAt` says), reading what has arrived, the status codes of replies, the
// service's resident size and the board's available memory.

#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace board {

inline constexpr std::size_t kReplyCap = 64u << 10;

class Connection {
public:
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// "A.B.C.D:PORT" as an address, or false.
inline bool parseAddress(const std::string& text, sockaddr_in& address) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != port.npos ||
        std::stoul(port) == 0 || std::stoul(port) > 65535) {
        return false;
    }
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoul(port)));
    return ::inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1;
}

inline sockaddr_in& serviceAt() {
    static sockaddr_in service = [] {
        sockaddr_in loopback{};
        parseAddress("127.0.0.1:1243", loopback);
        return loopback;
    }();
    return service;
}

inline sockaddr_in serviceAddress() { return serviceAt(); }

// Every later connection goes to `address` ("A.B.C.D:PORT"); false when it is not one.
inline bool useServiceAt(const std::string& address) { return parseAddress(address, serviceAt()); }

// A connected socket, or -1 after saying why. A service that neither reads nor closes leaves
// a send or a receive blocked: either gives up after 30 s.
inline int connectToService() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in service = serviceAddress();
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&service), sizeof service) != 0) {
        std::perror("connect to the service");
        if (fd >= 0) ::close(fd);
        return -1;
    }
    timeval patience{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    return fd;
}

// Reads what has arrived, waiting up to `waitMs`; false once the service has closed.
inline bool collect(int fd, std::string& received, int waitMs) {
    pollfd ready{fd, POLLIN, 0};
    while (::poll(&ready, 1, waitMs) > 0) {
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        if (received.size() < kReplyCap) received.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// The status codes of the replies in `received`: every "HTTP/1.x NNN" at a line start.
inline std::string statusesOf(const std::string& received) {
    std::string codes;
    for (std::size_t at = 0; (at = received.find("HTTP/1.", at)) != std::string::npos; at += 7) {
        if (at != 0 && received[at - 1] != '\n') continue;
        if (received.size() < at + 12) break;
        codes += (codes.empty() ? "" : ",") + received.substr(at + 9, 3);
    }
    return codes.empty() ? "none" : codes;
}

// The number after KEY (say "Rss:") in the "KEY NUMBER ..." lines of `path`, -1 when the file
// or the line is missing.
inline long numberAfter(const std::string& path, const std::string& key) {
    std::ifstream file(path);
    std::string word;
    long value = 0;
    while (file >> word) {
        if (word == key && file >> value) return value;
        file.ignore(1 << 12, '\n');
    }
    return -1;
}

// The resident size of process `pid` in KiB (Rss of /proc/PID/smaps_rollup), -1 when gone.
inline long rssKib(const std::string& pid) {
    return numberAfter("/proc/" + pid + "/smaps_rollup", "Rss:");
}

// The board's MemAvailable in KiB (/proc/meminfo), -1 when it cannot be read.
inline long memAvailableKib() { return numberAfter("/proc/meminfo", "MemAvailable:"); }

// The directory of process `pid`'s cgroup v2 group, or nothing when it has none.
inline std::string cgroupDirOf(const std::string& pid) {
    std::ifstream groups("/proc/" + pid + "/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        if (line.starts_with("0::")) return "/sys/fs/cgroup" + line.substr(3);
    }
    return "";
}

// What the group in `dir` holds now in KiB (memory.current: its user memory and the kernel
// memory charged to it), -1 when it cannot be read.
inline long cgroupCurrentKib(const std::string& dir) {
    std::ifstream current(dir + "/memory.current");
    long bytes = -1;
    return current >> bytes ? bytes / 1024 : -1;
}

// The group's memory.stat in `dir`, its figures in KiB as "anon=N file=N kernel=N sock=N",
// or nothing when it cannot be read.
inline std::string cgroupBreakdown(const std::string& dir) {
    std::ifstream stat(dir + "/memory.stat");
    std::string key, breakdown;
    long bytes = 0;
    while (stat >> key >> bytes) {
        if (key == "anon" || key == "file" || key == "kernel" || key == "sock")
            breakdown += (breakdown.empty() ? "" : " ") + key + "=" + std::to_string(bytes / 1024);
    }
    return breakdown;
}

}  // namespace board
