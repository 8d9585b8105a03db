// qrlabeld: serves the device's QR-code label page on TCP port 1243, and the directory
// `static` under /static/.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <unistd.h>

#include "log/dated_log.hpp"
#include "page/serve_print_page.hpp"
#include "settings.hpp"
#include "web/listener.hpp"
#include "web/router.hpp"
#include "web/static_files.hpp"

namespace {

constexpr std::uint16_t kListenPort = 1243;
constexpr std::string_view kStartupLine = "服务器启动，监听端口1243...\n";
constexpr std::string_view kFatalPrefix = "服务器启动失败: ";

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

        const Settings settings = loadSettings();
        web::Router router;
        router.handle("/static/", [](web::ResponseWriter& response, const web::Request& request) {
            web::serveStaticFiles(response, request, "static", "/static/");
        });
        router.handle("/", [&settings](web::ResponseWriter& response,
                                       const web::Request& request) {
            page::servePrintPage(response, request, settings);
        });

        // Written before the listener opens, so it appears even when listening fails.
        // Whether the write succeeds is not looked at.
        [[maybe_unused]] const ssize_t written =
            ::write(STDOUT_FILENO, kStartupLine.data(), kStartupLine.size());

        exitWithFatalLine(web::listenAndServe(kListenPort, router));
    } catch (const std::exception& e) {
        exitWithFatalLine(e.what());
    }
}
