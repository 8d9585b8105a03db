// The real service out of descriptors: accepting fails with "too many open files", which the
// accept loop reports and waits out with a growing delay (5 ms doubling to at most 1 s),
// and serving goes on as soon as descriptors are free again.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "http_client.hpp"
#include "sandbox.hpp"
#include "service.hpp"

namespace qrlabel::testing {
namespace {

constexpr auto kGenerousWait = std::chrono::seconds(30);

// The delays of the service's "http: Accept error" lines from byte `from` of its standard
// error on, in order; every such line must have the dated form and name the exhaustion.
std::vector<std::string> acceptErrorDelays(const std::string& stderrText, std::size_t from) {
    static const std::regex line(
        R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} http: Accept error: (.*); retrying in (\S+))");
    std::vector<std::string> delays;
    std::size_t start = from;
    for (std::size_t end; (end = stderrText.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const std::string text = stderrText.substr(start, end - start);
        if (text.find("Accept error") == std::string::npos) continue;
        std::smatch match;
        EXPECT_TRUE(std::regex_match(text, match, line)) << text;
        if (match.empty()) continue;
        EXPECT_TRUE(match[1].str().ends_with(": too many open files")) << text;
        delays.push_back(match[2].str());
    }
    return delays;
}

// Waits until the service has written `count` accept error lines after byte `from`.
std::vector<std::string> waitForAcceptErrors(const Service& service, std::size_t count,
                                             std::size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
    std::vector<std::string> delays;
    while ((delays = acceptErrorDelays(service.stderrText(), from)).size() < count &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return delays;
}

// Sets the service's soft descriptor limit (the hard one stays, so it can be raised again
// without privilege). At 1, every descriptor it could get is taken.
void limitDescriptors(const Service& service, rlimit normal, rlim_t limit) {
    const rlimit value{limit, normal.rlim_max};
    ASSERT_EQ(::prlimit(service.pid(), RLIMIT_NOFILE, &value, nullptr), 0);
}

constexpr const char* kRequest = "GET /static/x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

TEST(FaultDescriptorExhaustion, AcceptBacksOffFrom5msTo1sAndServesOnceDescriptorsAreFree) {
    Service service;
    // The sanitizers' runtime checks a dynamic type once through a pipe, which it cannot
    // open without descriptors: requests of the same kinds first, while there are some.
    EXPECT_EQ(httpGet("/static/x").status, 404u);
    { RawConnection silent; }
    ASSERT_TRUE(service.waitUntilIdle());
    rlimit normal{};
    ASSERT_EQ(::prlimit(service.pid(), RLIMIT_NOFILE, nullptr, &normal), 0);
    limitDescriptors(service, normal, 1);
    // An accept that is blocked waiting has taken its descriptor already: the first
    // connection gets that one, and sends nothing.
    RawConnection first;

    RawConnection waiting;
    ASSERT_TRUE(waiting.send(kRequest));
    // Two lines at the cap show that the wait stops growing at 1 s.
    const std::vector<std::string> want = {"5ms",   "10ms",  "20ms",  "40ms", "80ms",
                                           "160ms", "320ms", "640ms", "1s",   "1s"};
    std::vector<std::string> delays = waitForAcceptErrors(service, want.size(), 0);
    delays.resize(std::min(delays.size(), want.size()));
    EXPECT_EQ(delays, want) << service.stderrText();

    // Descriptors free again: the waiting connection is accepted at the next try and served,
    // and so is a fresh one.
    limitDescriptors(service, normal, normal.rlim_cur);
    const HttpResponse answer = waiting.readResponse();
    EXPECT_TRUE(answer.complete);
    EXPECT_EQ(answer.status, 404u);  // the service's directory has no `static`
    EXPECT_EQ(httpGet("/static/x").status, 404u);

    // The successful accept starts the next run of failures at 5 ms again.
    const std::size_t seen = service.stderrText().size();
    limitDescriptors(service, normal, 1);
    RawConnection firstAgain;
    RawConnection again;
    ASSERT_TRUE(again.send(kRequest));
    delays = waitForAcceptErrors(service, 2, seen);
    ASSERT_GE(delays.size(), 2u);
    EXPECT_EQ(delays[0], "5ms");
    EXPECT_EQ(delays[1], "10ms");
    limitDescriptors(service, normal, normal.rlim_cur);
    EXPECT_EQ(again.readResponse().status, 404u);

    EXPECT_FALSE(service.waitForExit(std::chrono::milliseconds(0)).has_value())
        << "the service must go on serving";
}

}  // namespace
}  // namespace qrlabel::testing
