// qrlabeld: serves the device's QR-code label page on TCP port 1243, and the directory
// `static` under /static/.

#include <malloc.h>

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "files/static_files.hpp"
#include "http/router.hpp"
#include "log/dated_log.hpp"
#include "page/print_page_handler.hpp"
#include "png/png_writer.hpp"
#include "server/listener.hpp"
#include "settings.hpp"

namespace {

constexpr std::uint16_t kListenPort = 1243;
constexpr std::string_view kStartupLine = "服务器启动，监听端口1243...\n";
// The line's text is fixed byte for byte; this keeps it naming the port that is opened.
constexpr bool namesPort(std::string_view line, unsigned port) {
    constexpr std::string_view kBefore = "端口";
    const std::size_t at = line.find(kBefore);
    if (at == std::string_view::npos) return false;
    unsigned named = 0;
    for (std::size_t i = at + kBefore.size(); i < line.size() && line[i] >= '0' && line[i] <= '9';
         ++i)
        named = named * 10 + static_cast<unsigned>(line[i] - '0');
    return named == port;
}
static_assert(namesPort(kStartupLine, kListenPort));
constexpr std::string_view kFatalPrefix = "服务器启动失败: ";

// Blocks this large or larger are mapped for themselves and unmapped when freed, so that a
// big block (a long header block's buffer) goes back to the system at once. Setting the
// threshold also keeps glibc from raising it, and the trim threshold with it, after such a
// block is freed, which would leave the next ones in the heap for good. A PNG compressor
// (some 250 KiB) stays below it: mapping, faulting in and unmapping one for each page would
// cost more than reusing heap memory, which malloc_trim gives back once the service is idle.
constexpr int kMmapThreshold = 512 * 1024;
// Free memory at the top of the heap stays for the next requests up to this much while
// connections are served (the compressors of a few pages at once); the rest goes back at
// once, and all of it when the service is idle.
constexpr int kTrimThreshold = 1024 * 1024;

// Two malloc arenas for all threads. glibc would give threads arenas of their own (up to
// eight per core), and malloc_trim gives back the free top of the main arena only, so each
// further arena keeps its free top resident. One arena makes every render's larger blocks
// wait for its lock; two keep the page's throughput near that of many arenas while the
// memory stays near the idle size (docs/measurements.md gives the figures).
constexpr int kMallocArenas = 2;

// Called on the thread of the connection that was the last one open, as it ends: nothing
// runs that needs the memory the connections used, so it goes back to the system. The
// compressors kept for the next page go first, then the free pages of the malloc heap. An
// event, not a timer: the service has no loop or timer besides accepting, and it is idle
// exactly when its last connection has ended.
void releaseIdleMemory() {
    qrlabel::png::releaseIdleCompressors();
    ::malloc_trim(0);
}

[[noreturn]] void exitWithFatalLine(const std::string& error) {
    qrlabel::log::logLine(std::string(kFatalPrefix) + error);
    std::_Exit(1);
}

}  // namespace

int main() {
    using namespace qrlabel;
    try {
        // A client that goes away mid-reply must not end the process.
        std::signal(SIGPIPE, SIG_IGN);
        ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
        ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
        ::mallopt(M_ARENA_MAX, kMallocArenas);
        // Before any connection's thread can trim: where malloc is replaced (AddressSanitizer),
        // glibc's own allocator is set up by the first malloc_trim alone, and two threads
        // doing that at once could walk its arena before it is filled in.
        ::malloc_trim(0);

        const Settings settings = loadSettings();
        http::Router router;
        router.handle("/static/",
                      http::Handler(
                          [](http::ResponseWriter& response, const http::Request& request) {
                              files::serveStaticFiles(response, request, "static", "/static/");
                          },
                          files::kStaticFileFields));
        // The page reads no field of the request.
        router.handle("/",
                      [&settings](http::ResponseWriter& response, const http::Request& request) {
                          page::servePrintPage(response, request, settings);
                      });

        // Written before the listener opens, so it appears even when listening fails.
        // Whether the write succeeds is not looked at.
        [[maybe_unused]] const ssize_t written =
            ::write(STDOUT_FILENO, kStartupLine.data(), kStartupLine.size());

        const http::Handler serve = router.handler();
        exitWithFatalLine(server::listenAndServe(kListenPort, serve, releaseIdleMemory));
    } catch (const std::exception& e) {
        exitWithFatalLine(e.what());
    }
}
