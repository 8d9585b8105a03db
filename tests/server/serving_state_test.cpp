/*
 * Checks that a connection counts as open from the time startConnectionThread takes it until it
 * ends, and that the count falls back even when no thread can start. The tests replace startThread
 * in ServingState with their own function, so they decide whether the connection's body runs at
 * once, later or not at all. One end of a socket pair plays the client.
 */
#include "server/serving_state.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>
#include <thread>

#include "server/captured_stderr.hpp"

namespace qrlabel::server {
namespace {

TEST(StartConnectionThread, CountsEveryConnectionBackWhateverTheStartDoes) {
    struct Row {
        const char* name;
        ThreadStarter starter;
        const char* logged;  // a part of the line on standard error; "" for none
    };
    const Row rows[] = {
        {"the thread starts and serves",
         [](std::function<void()> body) {
             // Joining here means the connection is fully served before startConnectionThread
             // returns, so the checks below need no waiting.
             std::thread(std::move(body)).join();
             return 0;
         },
         ""},
        {"no thread can start", [](std::function<void()>) { return EAGAIN; },
         "http: cannot serve peer:1: starting a thread: "},
        {"memory runs out while it starts",
         [](std::function<void()>) -> int { throw std::bad_alloc(); },
         "http: cannot serve peer:1: starting a thread: std::bad_alloc"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const http::Handler handler = [](http::ResponseWriter&, const http::Request&) {};
        int idleCalls = 0;
        ServingState serving(
            handler, [&] { ++idleCalls; }, 64 * 1024);
        serving.startThread = row.starter;
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        ::shutdown(ends[1], SHUT_WR);  // the client has nothing to say
        CapturedStderr captured;
        startConnectionThread(sys::UniqueFd(ends[0]), "peer:1", serving);
        const std::string log = captured.take();
        // One connection came and went, so the count is back at 0 and the idle callback ran
        // exactly once, also in the rows where the body never runs.
        EXPECT_EQ(serving.openConnections.count(), 0u);
        EXPECT_EQ(idleCalls, 1);
        char byte;
        EXPECT_EQ(::recv(ends[1], &byte, 1, 0), 0);  // the connection was closed
        ::close(ends[1]);
        if (*row.logged == '\0') {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_NE(log.find(row.logged), std::string::npos) << log;
        }
    }
}

TEST(StartConnectionThread, CountsAConnectionOpenWhileItIsServed) {
    const http::Handler handler = [](http::ResponseWriter&, const http::Request&) {};
    ServingState serving(handler, {}, 64 * 1024);
    std::function<void()> held;
    serving.startThread = [&](std::function<void()> body) {
        // Keeps the body for later; the 0 returned reports a started thread.
        held = std::move(body);
        return 0;
    };
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    startConnectionThread(sys::UniqueFd(ends[0]), "peer:1", serving);
    EXPECT_EQ(serving.openConnections.count(), 1u);
    ::shutdown(ends[1], SHUT_WR);
    // Serves on the test's own thread. The client side has stopped sending, so the server meets
    // end of input instead of waiting for a request.
    held();
    EXPECT_EQ(serving.openConnections.count(), 0u);
    ::close(ends[1]);
}

}  // namespace
}  // namespace qrlabel::server
