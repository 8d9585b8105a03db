// qrlabel-flood-client: many clients at once against the packaged service (127.0.0.1:1243 on
// the board, or another address), as one client on a device's network may be. Every flood is
// bounded in count and in time and ends by itself.
//   qrlabel-flood-client FLOOD COUNT SERVICE_PID
//       runs the flood on the board itself, against 127.0.0.1:1243
//   qrlabel-flood-client serve LISTEN_ADDRESS:PORT SERVICE_ADDRESS:PORT
//       on a host beside the board: takes one "FLOOD COUNT" line at a time on LISTEN_ADDRESS,
//       runs that flood against the service and writes its line back; runs until killed
//   qrlabel-flood-client remote HOST_ADDRESS:PORT FLOOD COUNT SERVICE_PID
//       on the board: has the host that serves there run the flood, so that the clients'
//       sockets are that host's and not the board's, and meanwhile samples the service
//       here; prints the flood's line as the first form does
// FLOOD is one of:
//   held-blocks  COUNT connections that each send a header block of 960 KiB that never ends
//   silent       COUNT connections that connect and send nothing
//   pages        COUNT page requests at once ("GET /"), each on a connection of its own and
//                sent as soon as its connect completes, every reply read to its end; a
//                request whose connection closed before any reply is sent again on a new
//                one, up to kRetries times, as HTTP lets a client do for a GET
// While the connections of held-blocks or silent are open, a fresh connection asks for
// /static/none. The flood prints one line of NAME=VALUE words:
//   held-blocks  opened held refused stalled other fresh fresh_ms peak_rss_kib peak_cgroup_kib
//                low_available_kib
//   silent       opened closed fresh fresh_ms peak_rss_kib peak_cgroup_kib low_available_kib
//   pages        whole statuses cut reset unanswered retried slowest_ms peak_rss_kib
//                peak_cgroup_kib low_available_kib
// opened: connections whose connect completed; held: open at the end with no reply;
// refused: answered 431; stalled: held with bytes still unsent (the service reads none of
// them); other: ended any other way; closed: closed by the service; fresh: the fresh
// request's status after fresh_ms, or cut when its connection closed without one, or waiting
// when it had none by the time it may take (kFreshMs); whole: replies of status 200 that
// end with the page's last tag; statuses: the count of each status received, as
// CODExN[,CODExN...]; cut: connections closed before a status line (after the last
// retry), reset: those of them that the service reset (it closed with the request unread);
// unanswered: requests still waiting for a status line when the time was up; retried: the
// requests sent again; peak_rss_kib: the
// highest resident size of SERVICE_PID seen meanwhile; peak_cgroup_kib: the highest
// memory.current of its cgroup seen meanwhile; low_available_kib: the lowest
// MemAvailable of the board seen meanwhile. The exit status is 0 whenever the
// flood ran, whatever the service did; the board's checks judge the figures.

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board_client.hpp"

namespace {

// How long each part of a flood may take; a service that neither reads, answers nor closes
// is reported as such when the time is up.
constexpr long kOpenMs = 60'000;
constexpr long kSendMs = 30'000;
constexpr long kHoldMs = 2'000;
constexpr long kFreshMs = 10'000;
constexpr long kPagesMs = 240'000;
// How often a page request is sent again after its connection closed before any reply.
constexpr int kRetries = 3;
// What a remote flood may take in all: the longest of them with room to spare.
constexpr long kRemoteMs = 330'000;

long nowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1'000'000;
}

// The highest resident size of the service and the lowest MemAvailable of the board seen;
// on a host beside the board (no SERVICE_PID) there is nothing to sample and no figures.
class Sampler {
public:
    explicit Sampler(std::string pid)
        : pid_(std::move(pid)), cgroupDir_(pid_.empty() ? "" : board::cgroupDirOf(pid_)) {
        take();
    }
    void take() {
        if (pid_.empty()) return;
        peakRss_ = std::max(peakRss_, board::rssKib(pid_));
        if (const long current = board::cgroupCurrentKib(cgroupDir_); current > peakCgroup_) {
            peakCgroup_ = current;
            atPeak_ = board::cgroupBreakdown(cgroupDir_);
        }
        const long available = board::memAvailableKib();
        if (available >= 0 && (lowAvailable_ < 0 || available < lowAvailable_)) {
            lowAvailable_ = available;
        }
    }
    // "peak_rss_kib=N peak_cgroup_kib=N low_available_kib=N", or nothing without a
    // SERVICE_PID
    std::string figures() const {
        if (pid_.empty()) return "";
        return "peak_rss_kib=" + std::to_string(peakRss_) +
               " peak_cgroup_kib=" + std::to_string(peakCgroup_) + " (" + atPeak_ + ")" +
               " low_available_kib=" + std::to_string(lowAvailable_);
    }

private:
    std::string pid_;
    std::string cgroupDir_;  // the service's cgroup v2 group, found once
    long peakRss_ = -1;
    long peakCgroup_ = -1;
    std::string atPeak_;  // what memory.stat said at that peak
    long lowAvailable_ = -1;
};

// One client's socket, non-blocking, with what the flood needs to know of it.
struct Client {
    int fd = -1;
    bool connected = false;
    bool closed = false;
    bool reset = false;  // ended by a reset rather than an orderly close
    std::size_t sent = 0;
    std::string head;  // the reply's first bytes, for its status line
    std::string tail;  // its last bytes
    long doneMs = 0;
    int retries = 0;  // new connections for the same request
};

class Clients {
public:
    // `request` (when not empty) is sent on each connection as soon as its connect completes,
    // as a browser sends its request: a connection that the service accepted is not left
    // without one while the other clients connect (it would be idle, and may be closed). So
    // after each connect the connections opened so far are polled once, without waiting.
    explicit Clients(int count)
        : Clients(count, [](const Client&) { return std::string_view(); }) {}
    template <typename Want>
    Clients(int count, Want request) : clients_(static_cast<std::size_t>(count)) {
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            open(clients_[i]);
            if (!request(clients_[i]).empty()) step(0, request, i + 1);
        }
    }

    // The same request again on a new connection, as HTTP lets a client retry a GET whose
    // connection closed before any reply.
    void reopen(Client& client) {
        ::close(client.fd);
        const int retries = client.retries + 1;
        client = Client{};
        client.retries = retries;
        open(client);
    }
    ~Clients() {
        for (const Client& client : clients_) {
            if (client.fd >= 0) ::close(client.fd);
        }
    }
    Clients(const Clients&) = delete;
    Clients& operator=(const Clients&) = delete;

    std::vector<Client>& all() { return clients_; }

    // One round of poll over every client that is not closed (of the first `upTo`):
    // completes connects, sends what `want` says is left to send, and reads what arrived.
    // False once no client is left open.
    template <typename Want>
    bool step(int waitMs, Want want, std::size_t upTo = static_cast<std::size_t>(-1)) {
        std::vector<pollfd> ready;
        std::vector<Client*> of;
        for (std::size_t i = 0; i < std::min(upTo, clients_.size()); ++i) {
            Client& client = clients_[i];
            if (client.closed) continue;
            short events = POLLIN;
            if (!client.connected || !want(client).empty()) events |= POLLOUT;
            ready.push_back({client.fd, events, 0});
            of.push_back(&client);
        }
        if (ready.empty()) return false;
        if (::poll(ready.data(), ready.size(), waitMs) <= 0) return true;
        for (std::size_t i = 0; i < ready.size(); ++i) {
            Client& client = *of[i];
            if (ready[i].revents == 0) continue;
            if (!client.connected && (ready[i].revents & (POLLOUT | POLLERR | POLLHUP))) {
                int error = 0;
                socklen_t size = sizeof error;
                ::getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                client.connected = error == 0;
                if (!client.connected) {
                    client.closed = true;
                    continue;
                }
            }
            if (ready[i].revents & POLLOUT) {
                const std::string_view rest = want(client);
                if (!rest.empty()) {
                    const ssize_t n = ::send(client.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
                    if (n > 0) client.sent += static_cast<std::size_t>(n);
                }
            }
            if (ready[i].revents & (POLLIN | POLLERR | POLLHUP)) read(client);
        }
        return true;
    }

private:
    static void open(Client& client) {
        client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (client.fd < 0) {
            std::perror("socket");
            std::exit(1);
        }
        sockaddr_in service = board::serviceAddress();
        if (::connect(client.fd, reinterpret_cast<sockaddr*>(&service), sizeof service) == 0) {
            client.connected = true;
        } else if (errno != EINPROGRESS) {
            client.closed = true;
        }
    }

    static void read(Client& client) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                const std::string_view got(buffer, static_cast<std::size_t>(n));
                if (client.head.size() < 16) client.head.append(got.substr(0, 16));
                client.tail.append(got);
                if (client.tail.size() > 64) client.tail.erase(0, client.tail.size() - 64);
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                client.reset = n < 0 && errno == ECONNRESET;
                client.closed = true;
                client.doneMs = nowMs();
            }
            return;
        }
    }

    std::vector<Client> clients_;
};

std::string statusOf(const Client& client) {
    if (client.head.rfind("HTTP/1.", 0) != 0 || client.head.size() < 12) return "none";
    return client.head.substr(9, 3);
}

// Every client of a flood has its own descriptor: as many as the hard limit allows.
void raiseDescriptorLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// A fresh client's /static/none while the flood holds its connections: its status and the
// milliseconds to it.
std::string freshRequest(long& ms) {
    const long start = nowMs();
    std::string status = "cut";
    if (const int fd = board::connectToService(); fd >= 0) {
        const board::Connection connection(fd);
        const std::string request =
            "GET /static/none HTTP/1.1\r\nHost: board\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            std::string received;
            bool open = true;
            while (open && received.find("\r\n") == std::string::npos &&
                   nowMs() - start < kFreshMs) {
                open = board::collect(fd, received, 100);
            }
            status = board::statusesOf(received);
            if (status == "none") status = open ? "waiting" : "cut";
        }
    }
    ms = nowMs() - start;
    return status;
}

// Polls until every client is connected or closed, or the time is up; samples the service.
template <typename Want>
void openAll(Clients& clients, Want want, Sampler& sample) {
    const long deadline = nowMs() + kOpenMs;
    auto pending = [&] {
        return std::any_of(clients.all().begin(), clients.all().end(),
                           [](const Client& c) { return !c.connected && !c.closed; });
    };
    while (pending() && nowMs() < deadline && clients.step(100, want)) {
        sample.take();
    }
}

int heldBlocks(int count, const std::string& pid) {
    const std::string head = "GET /static/none HTTP/1.1\r\nHost: board\r\nX-Fill: ";
    const std::string block = head + std::string((960u << 10) - head.size(), 'f');
    auto want = [&](const Client& c) {
        return c.sent < block.size() ? std::string_view(block).substr(c.sent) : std::string_view();
    };
    Sampler sample(pid);
    Clients clients(count);
    openAll(clients, want, sample);
    // The service reads what was sent at its own pace; refusals arrive meanwhile.
    const long deadline = nowMs() + kSendMs;
    auto sending = [&] {
        return std::any_of(clients.all().begin(), clients.all().end(), [&](const Client& c) {
            return !c.closed && c.head.empty() && !want(c).empty();
        });
    };
    while (sending() && nowMs() < deadline && clients.step(100, want)) {
        sample.take();
    }
    for (long until = nowMs() + kHoldMs; nowMs() < until && clients.step(100, want);) {
        sample.take();
    }
    long freshMs = 0;
    const std::string fresh = freshRequest(freshMs);
    sample.take();
    int opened = 0, held = 0, refused = 0, stalled = 0, other = 0;
    for (const Client& c : clients.all()) {
        opened += c.connected;
        if (statusOf(c) == "431") {
            ++refused;
        } else if (!c.closed && c.head.empty()) {
            ++held;
            stalled += !want(c).empty();
        } else {
            ++other;
        }
    }
    std::printf("opened=%d held=%d refused=%d stalled=%d other=%d fresh=%s fresh_ms=%ld %s\n",
                opened, held, refused, stalled, other, fresh.c_str(), freshMs,
                sample.figures().c_str());
    return 0;
}

int silent(int count, const std::string& pid) {
    auto nothing = [](const Client&) { return std::string_view(); };
    Sampler sample(pid);
    Clients clients(count);
    openAll(clients, nothing, sample);
    for (long until = nowMs() + kHoldMs; nowMs() < until && clients.step(100, nothing);) {
        sample.take();
    }
    long freshMs = 0;
    const std::string fresh = freshRequest(freshMs);
    clients.step(0, nothing);
    sample.take();
    int opened = 0, closed = 0;
    for (const Client& c : clients.all()) {
        opened += c.connected;
        closed += c.connected && c.closed;
    }
    std::printf("opened=%d closed=%d fresh=%s fresh_ms=%ld %s\n", opened, closed, fresh.c_str(),
                freshMs, sample.figures().c_str());
    return 0;
}

int pages(int count, const std::string& pid) {
    const std::string request = "GET / HTTP/1.1\r\nHost: board\r\nConnection: close\r\n\r\n";
    auto want = [&](const Client& c) {
        return c.sent < request.size() ? std::string_view(request).substr(c.sent)
                                       : std::string_view();
    };
    Sampler sample(pid);
    const long start = nowMs();
    Clients clients(count, want);
    // Each reply is read until the service closes its connection (the request asks it to).
    // A request whose connection closed before any reply is sent again (kRetries times).
    int retried = 0;
    for (bool open = true; nowMs() - start < kPagesMs && open;) {
        open = clients.step(100, want);
        sample.take();
        for (Client& c : clients.all()) {
            if (c.closed && c.head.empty() && c.retries < kRetries) {
                clients.reopen(c);
                ++retried;
                open = true;
            }
        }
    }
    std::map<std::string, int> statuses;
    int whole = 0, cut = 0, reset = 0, unanswered = 0;
    long slowest = 0;
    for (const Client& c : clients.all()) {
        const std::string status = statusOf(c);
        if (status == "none") {
            ++(c.closed ? cut : unanswered);
            reset += c.reset;
            continue;
        }
        ++statuses[status];
        whole += status == "200" && c.closed && c.tail.find("</html>") != std::string::npos;
        if (c.closed) slowest = std::max(slowest, c.doneMs - start);
    }
    std::string counts;
    for (const auto& [status, n] : statuses) {
        counts += (counts.empty() ? "" : ",") + status + "x" + std::to_string(n);
    }
    std::printf("whole=%d statuses=%s cut=%d reset=%d unanswered=%d retried=%d slowest_ms=%ld %s\n",
                whole, counts.empty() ? "none" : counts.c_str(), cut, reset, unanswered, retried,
                slowest, sample.figures().c_str());
    return 0;
}

// Runs one flood and prints its line.
int runFlood(std::string_view flood, int count, const std::string& pid) {
    if (flood == "held-blocks") return heldBlocks(count, pid);
    if (flood == "silent") return silent(count, pid);
    return pages(count, pid);
}

bool isFlood(std::string_view flood) {
    return flood == "held-blocks" || flood == "silent" || flood == "pages";
}

// The COUNT of a command line, or 0 when it is not one from 1 to 10,000.
int countOf(const char* text) {
    const int count = std::atoi(text);
    return count >= 1 && count <= 10'000 ? count : 0;
}

// Takes "FLOOD COUNT" lines, one connection each, and answers each with the flood's line,
// run in a child whose standard output is that connection.
int serve(const std::string& listenAt) {
    sockaddr_in address{};
    if (!board::parseAddress(listenAt, address)) return 2;
    // The boot's network namespace is new: nothing else has held this address.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0) {
        std::perror("serve: listen");
        return 1;
    }
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const board::Connection connection(fd);
        timeval patience{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        std::string line;
        char c = 0;
        while (line.size() < 64 && ::recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
        const std::size_t space = line.find(' ');
        const std::string flood = line.substr(0, space);
        const int count = space == std::string::npos ? 0 : countOf(line.c_str() + space + 1);
        if (!isFlood(flood) || count == 0) {
            std::fprintf(stderr, "serve: not a flood: [%s]\n", line.c_str());
            continue;
        }
        std::fprintf(stderr, "serve: %s %d\n", flood.c_str(), count);
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(fd, STDOUT_FILENO);
            runFlood(flood, count, "");
            std::fflush(stdout);
            ::_exit(0);
        }
        if (child > 0) ::waitpid(child, nullptr, 0);
    }
}

// Has the host at `host` run the flood while this board samples the service.
int remote(const std::string& host, std::string_view flood, int count, const std::string& pid) {
    sockaddr_in address{};
    if (!board::parseAddress(host, address)) return 2;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("remote: connect to the flooding host");
        return 1;
    }
    const board::Connection connection(fd);
    const std::string command = std::string(flood) + " " + std::to_string(count) + "\n";
    if (::send(fd, command.data(), command.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(command.size())) {
        std::perror("remote: send");
        return 1;
    }
    Sampler sample(pid);
    std::string report;
    bool open = true;
    for (const long start = nowMs(); open && nowMs() - start < kRemoteMs;) {
        open = board::collect(fd, report, 100);
        sample.take();
    }
    while (!report.empty() && (report.back() == '\n' || report.back() == ' ')) report.pop_back();
    if (report.empty()) {
        std::fprintf(stderr, "remote: the flooding host gave no line\n");
        return 1;
    }
    std::printf("%s %s\n", report.c_str(), sample.figures().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    raiseDescriptorLimit();
    if (args.size() == 3 && args[0] == "serve" && board::useServiceAt(args[2])) {
        return serve(args[1]);
    }
    if (args.size() == 5 && args[0] == "remote" && isFlood(args[2]) && countOf(argv[4]) > 0) {
        return remote(args[1], args[2], countOf(argv[4]), args[4]);
    }
    if (args.size() == 3 && isFlood(args[0]) && countOf(argv[2]) > 0) {
        return runFlood(args[0], countOf(argv[2]), args[2]);
    }
    std::fprintf(stderr,
                 "usage: qrlabel-flood-client held-blocks|silent|pages COUNT SERVICE_PID\n"
                 "       qrlabel-flood-client serve LISTEN_ADDRESS:PORT SERVICE_ADDRESS:PORT\n"
                 "       qrlabel-flood-client remote HOST_ADDRESS:PORT FLOOD COUNT SERVICE_PID\n"
                 "  (COUNT from 1 to 10000)\n");
    return 2;
}
