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
// statuses are those of the replies received, in order; peak_rss_kib is the highest resident
// size of SERVICE_PID (Rss of /proc/PID/smaps_rollup) seen while sending and once the
// connection has ended.

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "board_client.hpp"

namespace {

constexpr std::size_t kSendCap = 8u << 20;
constexpr std::size_t kSampleEvery = 256u << 10;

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

using board::collect;
using board::Connection;
using board::rssKib;
using board::statusesOf;

}  // namespace

int main(int argc, char** argv) {
    Hostile hostile;
    if (argc != 3 || !hostileFor(argv[1], hostile)) {
        std::fprintf(stderr,
                     "usage: qrlabel-hostile-client "
                     "header-block|chunk-size|chunk-extension|trailer-block "
                     "SERVICE_PID\n");
        return 2;
    }
    const std::string pid = argv[2];

    Connection connection(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in service = board::serviceAddress();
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
