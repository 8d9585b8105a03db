// The system calls the real service makes for a static file, counted with strace.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_client.hpp"
#include "sandbox.hpp"
#include "service.hpp"

namespace qrlabel::testing {
namespace {

using namespace std::chrono_literals;

// The names of the calls one thread made, in order, from strace's file for that thread.
using Calls = std::vector<std::string>;

// strace following every thread of `pid` into files PREFIX.TID, from its construction (it
// waits until every thread is traced) until stop().
class Strace {
public:
    Strace(pid_t pid, std::string prefix) : prefix_(std::move(prefix)) {
        child_ = ::fork();
        if (child_ == 0) {
            const std::string target = std::to_string(pid);
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            ::dup2(null, STDOUT_FILENO);
            ::execlp("strace", "strace", "-f", "-ff", "-qq", "-s", "0", "-o", prefix_.c_str(), "-p",
                     target.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        EXPECT_GT(child_, 0) << "fork failed";
        for (auto waited = 0ms; waited < 10s; waited += 20ms) {
            if (allTraced(pid)) return;
            int status = 0;
            if (::waitpid(child_, &status, WNOHANG) == child_) {
                child_ = -1;
                ADD_FAILURE() << "strace ended at once (exit status " << WEXITSTATUS(status)
                              << "); it comes with scripts/setup test";
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "strace did not attach to every thread of " << pid << " within 10 s";
    }

    ~Strace() { stop(); }

    // Detaches strace from the service and waits until it has written its files.
    void stop() {
        if (child_ <= 0) return;
        ::kill(child_, SIGINT);
        for (auto waited = 0ms; waited < 10s; waited += 20ms) {
            if (::waitpid(child_, nullptr, WNOHANG) == child_) {
                child_ = -1;
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
        child_ = -1;
        ADD_FAILURE() << "strace did not stop within 10 s";
    }

    // The calls of each thread that strace saw, one list per file.
    std::vector<Calls> threads() const {
        std::vector<Calls> all;
        const std::string dir = prefix_.substr(0, prefix_.rfind('/'));
        const std::string base = prefix_.substr(prefix_.rfind('/') + 1) + ".";
        DIR* d = ::opendir(dir.c_str());
        if (d == nullptr) return all;
        while (const dirent* entry = ::readdir(d)) {
            const std::string name = entry->d_name;
            if (name.rfind(base, 0) != 0) continue;
            std::ifstream in(dir + "/" + name);
            Calls calls;
            std::string line;
            // "name(arguments) = result", "name(arguments <unfinished ...>" and the like;
            // signals ("--- SIG") and exits ("+++") name no call.
            static const std::regex call("^([a-z_0-9]+)\\(");
            std::smatch match;
            while (std::getline(in, line)) {
                if (std::regex_search(line, match, call)) calls.push_back(match[1]);
            }
            all.push_back(std::move(calls));
        }
        ::closedir(d);
        return all;
    }

private:
    // Whether every thread of `pid` has a tracer.
    static bool allTraced(pid_t pid) {
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        DIR* d = ::opendir(tasks.c_str());
        if (d == nullptr) return false;
        bool traced = true;
        int count = 0;
        while (const dirent* entry = ::readdir(d)) {
            if (entry->d_name[0] == '.') continue;
            ++count;
            std::ifstream status(tasks + "/" + entry->d_name + "/status");
            std::string line;
            bool found = false;
            while (std::getline(status, line)) {
                if (line.rfind("TracerPid:", 0) == 0) {
                    found = std::stoi(line.substr(10)) != 0;
                    break;
                }
            }
            traced = traced && found;
        }
        ::closedir(d);
        return traced && count > 0;
    }

    std::string prefix_;
    pid_t child_ = -1;
};

// The calls of one connection's thread split into requests: each request from the receive
// that brought it up to the next receive. `receive` is the call's name as strace gives it.
std::vector<Calls> requestsOf(const Calls& calls, const std::string& receive) {
    std::vector<Calls> requests;
    for (const std::string& name : calls) {
        if (name == receive) requests.emplace_back();
        if (!requests.empty()) requests.back().push_back(name);
    }
    return requests;
}

std::string joined(const Calls& calls) {
    std::string out;
    for (const std::string& name : calls) out += (out.empty() ? "" : " ") + name;
    return out;
}

// A file up to 16 KiB goes out in the 6 calls of its own work (receive the request, open,
// fstat, the one read, which also serves the type sniffing, one send of the headers and the
// bytes, close), a larger one as before through sendfile; then the connection gives back the
// stack the request touched (madvise) and waits for the next request in its receive. Counted
// on one kept-alive connection, from its second request of each file on, when the thread has
// made what it makes once.
TEST(StaticFileSystemCalls, ASmallFileTakesOneReadAndOneSendAndALargeOneSendfile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtimes make system calls of their own";
#endif
    Service service;
    const std::string dir = service.workDir() + "/static";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    // No extension the server knows: the type is sniffed from the file's first bytes.
    const std::string small(16 * 1024, 's');
    const std::string large(16 * 1024 + 1, 'l');
    writeFile(dir + "/small", small);
    writeFile(dir + "/large", large);

    struct Row {
        const char* target;
        const std::string* body;
    };
    const Row rows[] = {{"/static/small", &small}, {"/static/large", &large}};
    constexpr int kRounds = 3;
    {
        Strace strace(service.pid(), scratchDir() + "/trace");
        if (::testing::Test::HasFailure()) return;
        RawConnection connection;
        ASSERT_TRUE(connection.isOpen());
        for (int round = 0; round < kRounds; ++round) {
            for (const Row& row : rows) {
                SCOPED_TRACE(row.target);
                ASSERT_TRUE(connection.send(std::string("GET ") + row.target +
                                            " HTTP/1.1\r\nHost: x\r\n\r\n"));
                const HttpResponse r = connection.readResponse();
                ASSERT_EQ(r.status, 200u);
                ASSERT_EQ(r.body, *row.body);
            }
        }
        connection.shutdownWrite();
        EXPECT_TRUE(connection.closedByPeer(10s));
        strace.stop();

        // The connection's thread is the one whose calls hold the requests.
        std::vector<Calls> requests;
        for (const Calls& calls : strace.threads()) {
            for (const char* receive : {"recvfrom", "recv", "read"}) {
                std::vector<Calls> found = requestsOf(calls, receive);
                if (found.size() > requests.size()) requests = std::move(found);
            }
        }
        // Each round's two requests, and the receive that saw the connection close.
        ASSERT_EQ(requests.size(), 2u * kRounds + 1) << "no thread of strace's holds the requests";
        for (std::size_t i = 2; i < 2u * kRounds; i += 2) {
            const Calls wantSmall = {"recvfrom", "openat", "newfstatat", "pread64",
                                     "sendmsg",  "close",  "madvise"};
            const Calls wantLarge = {"recvfrom", "openat",   "newfstatat", "pread64",
                                     "sendmsg",  "sendfile", "close",      "madvise"};
            EXPECT_EQ(requests[i], wantSmall) << joined(requests[i]);
            EXPECT_EQ(requests[i + 1], wantLarge) << joined(requests[i + 1]);
        }
    }
}

}  // namespace
}  // namespace qrlabel::testing
