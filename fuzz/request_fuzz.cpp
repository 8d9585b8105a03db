// Any bytes a client may send on one connection, under the service's limits or under small
// ones that short inputs reach (chosen by the input's first byte): header framing and parsing,
// body and trailer bounds, routing (clean-path redirects included), the static file handler
// over a directory made for this target, and the response framing. What the service made of
// the bytes is held against what llhttp reads in them (framing_oracle.hpp); a difference that
// its table does not allow aborts with the request's index, what the service did and what
// llhttp read. The print page is stood in for by a handler that writes bodies of several
// sizes, sets a status too late or throws, so no probe ever runs here.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "files/static_files.hpp"
#include "framing_oracle.hpp"
#include "http/router.hpp"
#include "server/connection.hpp"

namespace {

using namespace qrlabel;

// The directory served under /static/, removed when the fuzzer ends.
struct StaticTree {
    StaticTree();
    ~StaticTree() { std::filesystem::remove_all(base); }
    std::string base;
    std::string root;
};

StaticTree::StaticTree() {
    char name[] = "/tmp/request_fuzz.XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    base = name;
    root = base + "/static";
    for (const char* dir : {"", "/sub", "/empty", "/withindex"})
        ::mkdir((root + dir).c_str(), 0755);
    const auto put = [&](const char* name, const std::string& bytes) {
        std::ofstream(root + name, std::ios::binary) << bytes;
    };
    put("/a.txt", "hello\n");
    put("/empty.bin", "");
    put("/page", "<!DOCTYPE html><p>sniffed</p>");
    put("/big.dat", std::string(5000, 'x') + std::string(1, '\0'));
    put("/sub/b.css", "p{}");
    put("/withindex/index.html", "<p>index</p>");
}

http::Router makeRouter(const std::string& root) {
    http::Router router;
    router.handle("/static/", [root](http::ResponseWriter& response, const http::Request& request) {
        files::serveStaticFiles(response, request, root, "/static/");
    });
    router.handle("/", [](http::ResponseWriter& response, const http::Request& request) {
        if (request.path == "/throw") throw std::runtime_error("fuzz handler threw");
        // Bodies around the 2,048-byte buffer, so both framings are taken; a long path does
        // not make a long body.
        const std::size_t length = std::min<std::size_t>(request.path.size() * 300, 6145);
        response.header().set(beast::http::field::content_type, "text/plain");
        response.write(std::string(length, 'p'));
        if (request.rawQuery == "late") response.writeHeader(beast::http::status::not_found);
    });
    return router;
}

// The first byte picks the limits: the service's own, or small ones that short inputs pass.
server::ConnectionLimits limitsFor(std::uint8_t choice) {
    static server::SharedBudget smallBudget(4 * 1024);
    constexpr std::size_t kHeaderBlock[] = {server::kMaxHeaderBytes + server::kHeaderSlack, 96, 700,
                                            5000};
    constexpr std::size_t kChunkLine[] = {server::kMaxHeaderBytes + server::kHeaderSlack, 24, 160,
                                          5000};
    server::ConnectionLimits limits;
    limits.headerBlockBytes = kHeaderBlock[choice & 3];
    limits.chunkLineBytes = kChunkLine[(choice >> 2) & 3];
    if ((choice & 0x10) != 0) limits.lingerBytes = 64;
    if ((choice & 0x20) != 0) limits.budget = &smallBudget;
    return limits;
}

// Makes `fd` hold `bytes` unsent, which only root may ask for beyond net.core.wmem_max; the
// first time, checks that it does.
void growSendBuffer(int fd, int bytes) {
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    static bool checked = false;
    if (checked) return;
    int got = 0;
    socklen_t size = sizeof got;
    if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &got, &size) != 0 || got < bytes) {
        std::fprintf(stderr,
                     "request_fuzz: a socket takes %d bytes, not %d: run as root, or raise "
                     "net.core.wmem_max\n",
                     got, bytes);
        std::exit(1);
    }
    checked = true;
}

// Serves `input` as one connection's bytes, sent whole and ended before the service reads, and
// holds the outcome against llhttp's reading of them. One thread: the service never waits for
// the client, and what it writes is read whenever the handler starts on the next request, so
// the socket holds at most one response (with the server's own reply after it), which the
// buffers are made to take: the longest, a redirect for a 64 KiB target, is under 1 MiB.
void serveAndCompare(std::string_view input, const http::Handler& handler,
                     server::ConnectionLimits limits) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    const int client = ends[0];
    constexpr int kBuffer = 4 << 20;
    growSendBuffer(client, kBuffer);
    growSendBuffer(ends[1], kBuffer);
    for (std::size_t sent = 0; sent < input.size();) {
        const ssize_t n =
            ::send(client, input.data() + sent, input.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) std::abort();
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(client, SHUT_WR);

    fuzz::ServiceRun run;
    run.input = input;
    limits.places = &run.places;
    std::string output;
    const auto readOutput = [&](int flags) {
        char chunk[65536];
        for (ssize_t n; (n = ::recv(client, chunk, sizeof chunk, flags)) > 0;)
            output.append(chunk, static_cast<std::size_t>(n));
    };
    // Reads the fields the router's handlers name, as the service's own handler does.
    const http::Handler recording(
        [&](http::ResponseWriter& response, const http::Request& request) {
            readOutput(MSG_DONTWAIT);
            run.served.push_back({std::string(request.methodText()), std::string(request.path),
                                  std::string(request.rawQuery)});
            handler(response, request);
        },
        handler.fieldsRead());
    server::serveConnection(sys::UniqueFd(ends[1]), "fuzz", recording, limits);
    readOutput(0);  // to the end: the service's end is closed
    ::close(client);
    run.output = output;
    if (const auto difference = fuzz::findFramingDifference(run)) {
        std::fprintf(stderr, "request_fuzz: framing difference: %s\n", difference->c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const StaticTree tree;
    static const http::Router router = makeRouter(tree.root);
    static const http::Handler handler = router.handler();
    if (size == 0) return 0;
    serveAndCompare({reinterpret_cast<const char*>(data) + 1, size - 1}, handler,
                    limitsFor(data[0]));
    return 0;
}
