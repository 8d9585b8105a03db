// qrlabel-hostile-client: one client that never finishes what it sends, run on the board
// against the packaged service at 127.0.0.1:1243.
//   qrlabel-hostile-client KIND SERVICE_PID
// KIND is what never ends:
//   header-block     a request's header block, one 4 KiB field after another
//   chunk-size       the first chunk-size line of a chunked request body
//   chunk-extension  a chunk extension after the first chunk size
//   trailer-block    the trailer block after the last chunk
// It sends at most 8 MiB, one piece per write, and stops as soon as the service closes the
// connection. It prints one line:
//   statuses=CODE[,CODE...]|none closed=yes|no sent=BYTES peak_rss_kib=KIB
// KIND held-blocks instead opens 200 connections that each send a header block of 960 KiB
// that never ends, then asks for /static/none on a fresh connection while they wait:
//   held=N refused=N fresh=CODE peak_rss_kib=KIB
// held: connections that got no reply; refused: those answered 431 (the service's budget for
// what all connections hold together was spent); fresh: the status the fresh request got.
// statuses are those of the replies received, in order; peak_rss_kib is the highest resident
// size of SERVICE_PID (Rss of /proc/PID/smaps_rollup) seen while sending and once the
// connection has ended.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kSendCap = 8u << 20;
constexpr std::size_t kSampleEvery = 256u << 10;
constexpr std::size_t kReplyCap = 64u << 10;

struct Hostile {
    std::string preamble;
    std::string (*piece)(unsigned index);
};

std::string field(const char* name, unsigned index) {
    char head[32];
    std::snprintf(head, sizeof head, "%s-%06u: ", name, index);
    return head + std::string(4000, 'a') + "\r\n";
}

const std::string kChunkedPost =
    "POST /static/none HTTP/1.1\r\nHost: board\r\nTransfer-Encoding: chunked\r\n\r\n";

bool hostileFor(std::string_view kind, Hostile& out) {
    if (kind == "header-block") {
        out = {"GET / HTTP/1.1\r\nHost: board\r\n",
               [](unsigned i) { return field("X-Filler", i); }};
    } else if (kind == "chunk-size") {
        out = {kChunkedPost + "1", [](unsigned) { return std::string(4096, '0'); }};
    } else if (kind == "chunk-extension") {
        out = {kChunkedPost + "1;", [](unsigned) { return std::string(4096, 'a'); }};
    } else if (kind == "trailer-block") {
        out = {kChunkedPost + "0\r\n", [](unsigned i) { return field("X-Trailer", i); }};
    } else {
        return false;
    }
    return true;
}

long rssKib(const std::string& pid) {
    std::ifstream rollup("/proc/" + pid + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (rollup >> key) {
        if (key == "Rss:" && rollup >> value) return value;
        rollup.ignore(1 << 12, '\n');
    }
    return -1;
}

// The status codes of the replies in `received`: every "HTTP/1.x NNN" at a line start.
std::string statusesOf(const std::string& received) {
    std::string codes;
    for (std::size_t at = 0; (at = received.find("HTTP/1.", at)) != std::string::npos; at += 7) {
        if (at != 0 && received[at - 1] != '\n') continue;
        if (received.size() < at + 12) break;
        codes += (codes.empty() ? "" : ",") + received.substr(at + 9, 3);
    }
    return codes.empty() ? "none" : codes;
}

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

// Reads what has arrived, waiting up to `waitMs`; false once the service has closed.
bool collect(int fd, std::string& received, int waitMs) {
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

int connectToService() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in service{};
    service.sin_family = AF_INET;
    service.sin_port = htons(1243);
    service.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&service), sizeof service) != 0) {
        std::perror("connect 127.0.0.1:1243");
        if (fd >= 0) ::close(fd);
        return -1;
    }
    // A service that neither reads nor closes leaves a send blocked: give up after 30 s.
    timeval patience{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    return fd;
}

int heldBlocks(const std::string& pid) {
    constexpr int kClients = 200;
    const std::string head = "GET /static/none HTTP/1.1\r\nHost: board\r\nX-Fill: ";
    const std::string block = head + std::string((960u << 10) - head.size(), 'f');
    std::vector<std::unique_ptr<Connection>> clients;
    long peak = rssKib(pid);
    for (int i = 0; i < kClients; ++i) {
        const int fd = connectToService();
        if (fd < 0) return 1;
        clients.push_back(std::make_unique<Connection>(fd));
        // A refused client may find its connection closed before all of it went out.
        std::size_t sent = 0;
        while (sent < block.size()) {
            const ssize_t n = ::send(fd, block.data() + sent, block.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        peak = std::max(peak, rssKib(pid));
    }
    // The service reads what was sent at its own pace; the refusals arrive meanwhile.
    int held = 0;
    int refused = 0;
    for (const auto& client : clients) {
        std::string received;
        collect(client->fd(), received, 1000);
        peak = std::max(peak, rssKib(pid));
        if (received.rfind("HTTP/1.1 431", 0) == 0) {
            ++refused;
        } else if (received.empty()) {
            ++held;
        }
    }
    std::string fresh = "none";
    if (const int fd = connectToService(); fd >= 0) {
        const Connection connection(fd);
        const std::string request =
            "GET /static/none HTTP/1.1\r\nHost: board\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            std::string received;
            collect(fd, received, 5000);
            fresh = statusesOf(received);
        }
    }
    peak = std::max(peak, rssKib(pid));
    std::printf("held=%d refused=%d fresh=%s peak_rss_kib=%ld\n", held, refused, fresh.c_str(),
                peak);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "held-blocks") return heldBlocks(argv[2]);
    Hostile hostile;
    if (argc != 3 || !hostileFor(argv[1], hostile)) {
        std::fprintf(stderr,
                     "usage: qrlabel-hostile-client "
                     "header-block|chunk-size|chunk-extension|trailer-block|held-blocks "
                     "SERVICE_PID\n");
        return 2;
    }
    const std::string pid = argv[2];

    Connection connection(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in service{};
    service.sin_family = AF_INET;
    service.sin_port = htons(1243);
    service.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connection.fd() < 0 ||
        ::connect(connection.fd(), reinterpret_cast<sockaddr*>(&service), sizeof service) != 0) {
        std::perror("connect 127.0.0.1:1243");
        return 1;
    }
    // A service that neither reads nor closes leaves the send blocked: give up after 30 s.
    timeval patience{30, 0};
    ::setsockopt(connection.fd(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);

    std::string received;
    std::size_t sent = 0;
    std::size_t nextSample = 0;
    long peak = rssKib(pid);
    bool open = true;
    std::string piece = hostile.preamble;
    for (unsigned index = 0; open && sent < kSendCap; piece = hostile.piece(++index)) {
        const ssize_t n = ::send(connection.fd(), piece.data(), piece.size(), MSG_NOSIGNAL);
        if (n < 0) {
            // EAGAIN: stalled, neither reading nor closed; EPIPE or ECONNRESET: closed.
            open = errno == EAGAIN || errno == EWOULDBLOCK;
            break;
        }
        sent += static_cast<std::size_t>(n);
        open = collect(connection.fd(), received, 0);
        if (sent >= nextSample) {
            peak = std::max(peak, rssKib(pid));
            nextSample = sent + kSampleEvery;
        }
    }
    peak = std::max(peak, rssKib(pid));
    // The service may still be reading what was sent: wait a while for its close. A closed
    // connection may still hold reply bytes that arrived before the close.
    open = collect(connection.fd(), received, open ? 5000 : 200) && open;
    peak = std::max(peak, rssKib(pid));
    std::printf("statuses=%s closed=%s sent=%zu peak_rss_kib=%ld\n", statusesOf(received).c_str(),
                open ? "no" : "yes", sent, peak);
    return 0;
}
