// Responses that reach a client whole and unchanged when the kernel takes them a piece at a
// time: the service is stopped and continued (SIGSTOP, SIGCONT) while it is blocked sending
// to a client that reads slowly, which makes its blocked send return with part of the bytes
// taken.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "http_client.hpp"
#include "sandbox.hpp"
#include "service.hpp"
#include "support/task_state.hpp"

namespace qrlabel::testing {
namespace {

// Small socket buffers on both sides, so that a response of a few KiB already fills them
// and the service blocks in the middle of one send.
void useSmallSocketBuffers() {
    writeFile("/proc/sys/net/ipv4/tcp_wmem", "4096 4096 4096");
    writeFile("/proc/sys/net/ipv4/tcp_rmem", "4096 4096 4096");
}

// Whether a thread of `pid` is blocked in a call that sends to a socket.
bool isBlockedSending(pid_t pid) {
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream in(task.path() / "syscall");
        long number = -1;
        if (!(in >> number)) continue;  // "running", or the thread has gone
        if (number == SYS_sendmsg || number == SYS_sendto) return true;
#ifdef SYS_sendfile
        if (number == SYS_sendfile) return true;
#endif
#ifdef SYS_sendfile64
        if (number == SYS_sendfile64) return true;
#endif
    }
    return false;
}

char processState(pid_t pid) { return taskState("/proc/" + std::to_string(pid) + "/stat"); }

// Stops the whole service and lets it go on, which ends any send it is blocked in: one that
// has taken some bytes returns their count.
void stopAndContinue(pid_t pid) {
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    for (int i = 0; i < 10000 && processState(pid) != 'T'; ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_EQ(processState(pid), 'T');
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
}

struct SlowRead {
    std::string raw;   // every byte the service sent until it closed the connection
    int stopsInSend = 0;  // how often the service was stopped while blocked in a send
};

// Sends `request` on a connection with a small receive buffer, then reads the answer a
// little at a time until the service closes the connection. With `stops`, whenever the
// service is blocked sending, it is stopped and continued before the next read.
SlowRead readSlowly(const Service& service, const std::string& request, bool stops) {
    SlowRead result;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    const int small = 2048;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kServicePort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    for (;;) {
        if (stops) {
            // Once the buffers are full the service stays blocked until we read; when it has
            // sent all it had, it never blocks again and we only wait a moment each read.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            while (!isBlockedSending(service.pid()) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            if (isBlockedSending(service.pid())) {
                stopAndContinue(service.pid());
                ++result.stopsInSend;
            }
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) {
            ADD_FAILURE() << "no answer within 10 s after " << result.raw.size() << " bytes";
            break;
        }
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        result.raw.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return result;
}

// `raw` with what differs from one response to the next by design written alike: the Date
// value, and a multipart body's boundary.
std::string normalised(const std::string& raw) {
    std::string out = std::regex_replace(raw, std::regex("\r\nDate: [^\r]*\r\n"), "\r\nDate: D\r\n",
                                         std::regex_constants::format_first_only);
    std::smatch boundary;
    const std::string head = out.substr(0, out.find("\r\n\r\n"));
    if (!std::regex_search(head, boundary, std::regex("boundary=([^\r;]+)"))) return out;
    const std::string name = boundary[1];
    for (std::size_t at = out.find(name); at != std::string::npos; at = out.find(name, at + 1))
        out.replace(at, name.size(), "B");
    return out;
}

// Bytes that no shift of one piece onto another can leave unchanged.
std::string numberedBytes(std::size_t size) {
    std::string out;
    out.reserve(size);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245 + 12345;
        out.push_back(static_cast<char>(x >> 24));
    }
    return out;
}

class ShortSends : public ::testing::Test {
protected:
    void SetUp() override {
        // Before the service starts: it sizes its sockets' buffers from these bounds then.
        useSmallSocketBuffers();
        service_.emplace();
        // A long identifier makes a page of many KiB, with a QR image of the largest size.
        std::string identifier;
        for (int i = 0; i < 2200; ++i)
            identifier.push_back("0123456789abcdefghijklmnopqrstuvwxyz"[i * 7 % 36]);
        writeFile("/etc/.velmora-id", identifier + "\n");
        const std::string dir = service_->workDir() + "/static";
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        file_ = numberedBytes(1024 * 1024 + 17);
        writeFile(dir + "/big.bin", file_);
    }

    struct Row {
        const char* name;
        std::string request;
        std::string wantBody;  // the body after the header block, when known without the service
    };

    // Each response, read slowly with the service stopped in its sends, is byte for byte the
    // one read without stops, and its body the one wanted.
    void expectWholeUnderStops(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const SlowRead plain = readSlowly(*service_, row.request, false);
            const SlowRead stopped = readSlowly(*service_, row.request, true);
            EXPECT_GE(stopped.stopsInSend, 3) << "the service was seldom caught in a send";
            EXPECT_EQ(stopped.raw.size(), plain.raw.size());
            EXPECT_TRUE(normalised(stopped.raw) == normalised(plain.raw))
                << "first difference at byte "
                << std::mismatch(stopped.raw.begin(), stopped.raw.end(), plain.raw.begin(),
                                 plain.raw.end())
                           .first -
                       stopped.raw.begin();
            if (!row.wantBody.empty()) {
                const std::size_t headEnd = stopped.raw.find("\r\n\r\n");
                ASSERT_NE(headEnd, std::string::npos);
                EXPECT_TRUE(stopped.raw.substr(headEnd + 4) == row.wantBody);
            }
        }
    }

    std::optional<Service> service_;
    std::string file_;
};

TEST_F(ShortSends, PageArrivesWhole) {
    expectWholeUnderStops({
        {"chunked", "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", ""},
        {"to HTTP/1.0, ended by the close", "GET / HTTP/1.0\r\n\r\n", ""},
    });
}

TEST_F(ShortSends, FilesArriveWhole) {
    expectWholeUnderStops({
        {"whole", "GET /static/big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", file_},
        {"one range",
         "GET /static/big.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=1000-600999\r\n"
         "Connection: close\r\n\r\n",
         file_.substr(1000, 600000)},
        {"several ranges",
         "GET /static/big.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=0-299999,300001-599999,"
         "-200000\r\nConnection: close\r\n\r\n",
         ""},
    });
}

TEST_F(ShortSends, LongHeaderBlockArrivesWhole) {
    const std::string name(60000, 'n');
    expectWholeUnderStops({
        {"a redirect with a long location",
         "GET /static/" + name + "/./ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", ""},
    });
    EXPECT_EQ(httpGet("/static/" + name + "/./").header("Location"), "/static/" + name + "/");
}

}  // namespace
}  // namespace qrlabel::testing
