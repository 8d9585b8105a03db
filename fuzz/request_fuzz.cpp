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

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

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

// Reads what the service writes on one socket at a time, to its end, on a thread of its own:
// responses may be more than a socket buffer holds, and the service writes them while it
// serves. One thread for the whole run, as starting one per input would cost more than the
// input.
class OutputReader {
public:
    OutputReader() : thread_([this] { run(); }) {}
    void start(int fd) {
        const std::lock_guard lock(mutex_);
        output_.clear();
        fd_ = fd;
        changed_.notify_all();
    }
    // What was written, once the writer's end has closed.
    const std::string& finish() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return fd_ < 0; });
        return output_;
    }

private:
    void run() {
        char chunk[65536];
        for (;;) {
            int fd;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return fd_ >= 0; });
                fd = fd_;
            }
            std::string output;
            for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
                output.append(chunk, static_cast<std::size_t>(n));
            const std::lock_guard lock(mutex_);
            output_ = std::move(output);
            fd_ = -1;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int fd_ = -1;
    std::string output_;
    std::thread thread_;
};

// The first byte picks the limits: the service's own, or small ones that short inputs pass.
server::ConnectionLimits limitsFor(std::uint8_t choice) {
    static server::SharedBudget smallBudget(12 * 1024);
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

// Serves `input` as one connection's bytes, sent whole and then ended, and holds the outcome
// against llhttp's reading of them.
void serveAndCompare(std::string_view input, const http::Handler& handler,
                     server::ConnectionLimits limits) {
    static OutputReader& reader = *new OutputReader;  // never joined: it runs to the exit
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    const int client = ends[0];
    // The input goes in before the service reads: so no thread sends, and the service never
    // waits for a client that has not ended.
    const int room = 1 << 20;
    ::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    for (std::size_t sent = 0; sent < input.size();) {
        const ssize_t n =
            ::send(client, input.data() + sent, input.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) {
            std::fprintf(stderr, "request_fuzz: the socket took %zu of %zu bytes\n", sent,
                         input.size());
            std::abort();
        }
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(client, SHUT_WR);

    fuzz::ServiceRun run;
    run.input = input;
    limits.places = &run.places;
    const http::Handler recording = [&](http::ResponseWriter& response,
                                        const http::Request& request) {
        run.served.push_back({std::string(request.head.method_string()), request.path,
                              std::string(request.rawQuery)});
        handler(response, request);
    };
    reader.start(client);
    server::serveConnection(sys::UniqueFd(ends[1]), "fuzz", recording, limits);
    run.output = reader.finish();
    ::close(client);
    if (const auto difference = fuzz::findFramingDifference(run)) {
        std::fprintf(stderr, "request_fuzz: framing difference: %s\n", difference->c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const StaticTree tree;
    static const http::Router router = makeRouter(tree.root);
    static const http::Handler handler = [](http::ResponseWriter& response,
                                            const http::Request& request) {
        router.serve(response, request);
    };
    if (size == 0) return 0;
    serveAndCompare({reinterpret_cast<const char*>(data) + 1, size - 1}, handler,
                    limitsFor(data[0]));
    return 0;
}
