// Any bytes a client may send on one connection, under the service's limits and under small
// ones that short inputs reach: header framing and parsing, body and trailer bounds, routing
// (clean-path redirects included), the static file handler over a directory made for this
// target, and the response framing. The print page is stood in for by a handler that writes bodies
// of several sizes, sets a status too late or throws, so no probe ever runs here.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "files/static_files.hpp"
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
        // Bodies around the 2,048-byte buffer, so both framings are taken.
        const std::size_t length = request.path.size() * 300;
        response.header().set(beast::http::field::content_type, "text/plain");
        response.write(std::string(length, 'p'));
        if (request.rawQuery == "late") response.writeHeader(beast::http::status::not_found);
    });
    return router;
}

// Serves `data` as one connection's input with `limits`, and checks that whatever the server
// says is a response.
void serveOnce(const std::uint8_t* data, std::size_t size, const http::Handler& handler,
               const server::ConnectionLimits& limits) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    const int client = ends[0];
    std::thread sender([&] {
        std::size_t sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(client, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(client, SHUT_WR);
    });
    std::string answer;
    std::thread receiver([&] {
        char chunk[16384];
        for (ssize_t n; (n = ::recv(client, chunk, sizeof chunk, 0)) > 0;)
            answer.append(chunk, static_cast<std::size_t>(n));
    });
    server::serveConnection(sys::UniqueFd(ends[1]), "fuzz", handler, limits);
    sender.join();
    receiver.join();
    ::close(client);
    if (!answer.empty() && answer.rfind("HTTP/1.", 0) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const StaticTree tree;
    static const http::Router router = makeRouter(tree.root);
    static const http::Handler handler = [](http::ResponseWriter& response,
                                            const http::Request& request) {
        router.serve(response, request);
    };
    // The service's own limits, then limits small enough for short inputs to pass every
    // bound: the header block, a chunk line or trailer section, the input dropped at the end.
    serveOnce(data, size, handler, {});
    server::ConnectionLimits small;
    small.headerBlockBytes = 96;
    small.chunkLineBytes = 24;
    small.lingerBytes = 64;
    small.linger = std::chrono::milliseconds(50);
    serveOnce(data, size, handler, small);
    return 0;
}
