// Floods a qrlabeld with many clients of one kind at once and tells what each got: for the
// namespace tests and for the emulated board, where it runs inside the guest. Bounded in
// count and time; it speaks only to the address it is given (loopback by default).
//
//   flood_client silent COUNT HOLD_S            connect, send nothing, hold for HOLD_S
//   flood_client pages COUNT [PATH]             one request each (Connection: close), all at once
//   flood_client heads COUNT BYTES HOLD_S [PATH] an unfinished head of BYTES, held for HOLD_S,
//                                               then finished and its answer read
// Options before the mode: --host ADDRESS (127.0.0.1), --port N (1243), --deadline S (120):
// the whole run ends by then, whatever is still open.
// Prints one line: "MODE clients=N connected=N answered=N whole=N status200=N cut=N
// closed_idle=N unanswered=N seconds=S"; exits 0 when it ran (the counts tell the rest), 2
// on bad arguments.
//   whole: answers that came complete (their length or last chunk, then the close);
//   cut: connections that ended after part of an answer, or with a request sent and no answer;
//   closed_idle: connections the service closed before they sent anything (an idle one).
// Requests follow their connections at once (each connect waits for its handshake, up to
// 10 s); silent clients connect all at once without waiting.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Client {
    int fd = -1;
    bool connected = false;
    std::string toSend;  // what is left to send now
    std::size_t sent = 0;
    std::string received;
    bool ended = false;  // the service closed, or the client gave up
    bool endedBeforeSending = false;
};

struct Options {
    std::string host = "127.0.0.1";
    int port = 1243;
    double deadlineSeconds = 120;
};

// A socket connecting to the service: at once without waiting (silent clients), or connected
// and with `first` sent as far as the socket takes it (`sent`), so that a client's request
// follows its connection as a browser's does.
int openClient(const Options& options, bool wait, const std::string& first, std::size_t* sent) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) return -1;
    if (wait) {
        const timeval patience{10, 0};  // connect's own timeout too
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(options.port));
    ::inet_pton(AF_INET, options.host.c_str(), &address.sin_addr);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    if (wait) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        const ssize_t n = ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
        if (n > 0) *sent = static_cast<std::size_t>(n);
    }
    return fd;
}

// Whether `bytes` hold one whole response: its head, then as many body bytes as its
// Content-Length says, or chunks to the last one, or (neither) all up to the close.
bool isWholeResponse(std::string_view bytes, bool closed) {
    const std::size_t headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) return false;
    const std::string_view head = bytes.substr(0, headEnd + 2);
    const std::string_view body = bytes.substr(headEnd + 4);
    std::string lower(head);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const std::size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos)
        return body.size() == std::strtoull(lower.c_str() + at + 17, nullptr, 10);
    if (lower.find("\r\ntransfer-encoding: chunked") != std::string::npos)
        return body.ends_with("0\r\n\r\n");
    return closed;
}

unsigned statusOf(std::string_view bytes) {
    if (!bytes.starts_with("HTTP/1.") || bytes.size() < 12) return 0;
    return static_cast<unsigned>(std::atoi(std::string(bytes.substr(9, 3)).c_str()));
}

int usage() {
    std::fputs(
        "usage: flood_client [--host A] [--port N] [--deadline S] silent COUNT HOLD_S\n"
        "       flood_client ... pages COUNT [PATH]\n"
        "       flood_client ... heads COUNT BYTES HOLD_S [PATH]\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int i = 1;
    for (; i + 1 < argc && std::string_view(argv[i]).starts_with("--"); i += 2) {
        const std::string_view name = argv[i];
        if (name == "--host") {
            options.host = argv[i + 1];
        } else if (name == "--port") {
            options.port = std::atoi(argv[i + 1]);
        } else if (name == "--deadline") {
            options.deadlineSeconds = std::atof(argv[i + 1]);
        } else {
            return usage();
        }
    }
    if (argc - i < 2) return usage();
    const std::string mode = argv[i];
    const long count = std::atol(argv[i + 1]);
    if (count <= 0 || count > 100000) return usage();
    double holdSeconds = 0;
    std::size_t headBytes = 0;
    std::string path = "/";
    if (mode == "silent") {
        if (argc - i < 3) return usage();
        holdSeconds = std::atof(argv[i + 2]);
    } else if (mode == "pages") {
        if (argc - i >= 3) path = argv[i + 2];
    } else if (mode == "heads") {
        if (argc - i < 4) return usage();
        headBytes = std::strtoull(argv[i + 2], nullptr, 10);
        holdSeconds = std::atof(argv[i + 3]);
        if (argc - i >= 5) path = argv[i + 4];
    } else {
        return usage();
    }

    // One descriptor per client, and a few of our own.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }

    const auto start = Clock::now();
    const auto deadline =
        start + std::chrono::milliseconds(static_cast<long long>(options.deadlineSeconds * 1000));
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: flood\r\nConnection: close\r\n";
    std::string unfinishedHead;
    if (mode == "heads") {
        unfinishedHead = request + "X-Fill: ";
        if (headBytes > unfinishedHead.size())
            unfinishedHead.append(headBytes - unfinishedHead.size(), 'f');
    }

    std::vector<Client> clients(static_cast<std::size_t>(count));
    for (Client& client : clients) {
        if (mode == "pages") client.toSend = request + "\r\n";
        if (mode == "heads") client.toSend = unfinishedHead;
        client.fd = openClient(options, mode != "silent", client.toSend, &client.sent);
        if (client.fd < 0) {
            client.ended = true;
            continue;
        }
        client.connected = mode != "silent";
    }

    // Phase 1: everyone sends what it has (nothing in silent mode) and reads what comes, until
    // `until`; phase 2 (heads) finishes the heads and reads the answers.
    const auto run = [&](Clock::time_point until, bool waitForAnswers) {
        std::vector<pollfd> polled;
        std::vector<std::size_t> index;
        for (;;) {
            polled.clear();
            index.clear();
            for (std::size_t k = 0; k < clients.size(); ++k) {
                Client& c = clients[k];
                if (c.ended) continue;
                short events = POLLIN;
                if (!c.connected || c.sent < c.toSend.size()) events |= POLLOUT;
                polled.push_back(pollfd{c.fd, events, 0});
                index.push_back(k);
            }
            const auto now = Clock::now();
            if (polled.empty() || now >= until || now >= deadline) return;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::min(until, deadline) - now);
            if (::poll(polled.data(), polled.size(), static_cast<int>(left.count()) + 1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            for (std::size_t k = 0; k < polled.size(); ++k) {
                Client& c = clients[index[k]];
                const short revents = polled[k].revents;
                if (revents == 0) continue;
                if (!c.connected && (revents & (POLLOUT | POLLIN | POLLHUP | POLLERR)) != 0) {
                    int error = 0;
                    socklen_t size = sizeof error;
                    ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                    if (error != 0) {
                        c.ended = true;
                        continue;
                    }
                    c.connected = true;
                }
                if ((revents & POLLOUT) != 0 && c.sent < c.toSend.size()) {
                    const ssize_t n = ::send(c.fd, c.toSend.data() + c.sent,
                                             c.toSend.size() - c.sent, MSG_NOSIGNAL);
                    if (n > 0) c.sent += static_cast<std::size_t>(n);
                }
                if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                    char buffer[16384];
                    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                    if (n > 0) {
                        c.received.append(buffer, static_cast<std::size_t>(n));
                    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                        c.ended = true;
                        c.endedBeforeSending = c.sent == 0;
                    }
                }
            }
            if (!waitForAnswers) continue;
        }
    };

    if (mode == "pages") {
        run(deadline, true);
    } else {
        run(start + std::chrono::milliseconds(static_cast<long long>(holdSeconds * 1000)), false);
        if (mode == "heads") {
            for (Client& c : clients) {
                if (c.ended) continue;
                c.toSend += "\r\n\r\n";
            }
            run(deadline, true);
        }
    }

    long connected = 0, answered = 0, whole = 0, ok = 0, cut = 0, closedIdle = 0, unanswered = 0;
    for (Client& c : clients) {
        if (c.connected) ++connected;
        if (c.endedBeforeSending && c.received.empty()) {
            ++closedIdle;
        } else if (!c.received.empty()) {
            ++answered;
            if (isWholeResponse(c.received, c.ended)) {
                ++whole;
                if (statusOf(c.received) == 200) ++ok;
            } else if (c.ended) {
                ++cut;
            }
        } else if (mode != "silent") {
            if (c.ended && c.connected) {
                ++cut;
            } else {
                ++unanswered;
            }
        }
        if (c.fd >= 0) ::close(c.fd);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf(
        "%s clients=%ld connected=%ld answered=%ld whole=%ld status200=%ld cut=%ld "
        "closed_idle=%ld unanswered=%ld seconds=%.1f\n",
        mode.c_str(), count, connected, answered, whole, ok, cut, closedIdle, unanswered, seconds);
    return 0;
}
