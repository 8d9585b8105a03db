// Many clients that each hold an unfinished header block against the real service on a
// 64 MiB device. Each connection's own bound (1 MiB and 4 KiB) does not bound their sum; the
// service's budget (16 MiB there, a quarter of its memory, for connections and all they hold)
// does: the clients it cannot hold get 431 as if their blocks were too large, those it holds
// are served when they finish, an ordinary client is served meanwhile, and what the held ones
// took is given back when they end.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "http_client.hpp"
#include "sandbox.hpp"
#include "service.hpp"

namespace qrlabel::testing {
namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// The start of a header block of `size` bytes that has not ended yet.
std::string unfinishedBlock(std::size_t size) {
    const std::string head = "GET /static/a.txt HTTP/1.1\r\nHost: x\r\nX-Fill: ";
    return head + std::string(size - head.size(), 'f');
}

// Which of `clients` the service has answered (and so refused): their indexes, once none of
// the others has heard anything for 2 s.
std::vector<bool> answeredClients(const std::vector<std::unique_ptr<RawConnection>>& clients) {
    std::vector<bool> answered(clients.size(), false);
    for (;;) {
        std::vector<pollfd> waiting;
        std::vector<std::size_t> index;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (answered[i]) continue;
            waiting.push_back(pollfd{clients[i]->fd(), POLLIN, 0});
            index.push_back(i);
        }
        if (waiting.empty() || ::poll(waiting.data(), waiting.size(), 2000) <= 0) return answered;
        for (std::size_t k = 0; k < waiting.size(); ++k)
            if (waiting[k].revents != 0) answered[index[k]] = true;
    }
}

TEST(LoadHeldRequests, AllConnectionsTogetherHoldNoMoreThanTheBudget) {
    struct Row {
        const char* name;
        std::size_t clients;
        std::size_t blockBytes;  // sent by each, the block unfinished
        std::size_t servedAtLeast;
        bool roomForAnother;       // while they are held, a new client is admitted
        std::size_t mostAddedKib;  // to the service's resident size, at its peak
    };
    const Row rows[] = {
        // Each takes a buffer of 1 MiB and 4 KiB: at most 15 of them fit in 16 MiB (fewer, as
        // the connections and the part kept for pages take from it too). Those whose buffer
        // cannot grow get 431; once the held ones fill the budget, the rest wait in the
        // backlog, and so does a new client, until the held ones finish.
        {"200 clients of 960 KiB", 200, 960 * kKiB, 1, false, 24 * kMiB / kKiB},
        // Each takes a buffer of 256 KiB, the growth step that holds 200 KiB, beside its
        // admission: all fit, with room for one more. Were the buffer to grow in larger steps,
        // some would be refused.
        {"30 clients of 200 KiB", 30, 200 * kKiB, 30, true, 24 * kMiB / kKiB},
    };
    giveMeminfo(64 * kKiB, 48 * kKiB);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Service service;
        ::mkdir((service.workDir() + "/static").c_str(), 0755);
        writeFile(service.workDir() + "/static/a.txt", "hello\n");
        ASSERT_TRUE(service.waitUntilIdle());
        const int threadsIdle = service.threadCount();
        service.resetPeakResidentSize();
        const std::size_t before = service.statusKib("VmRSS");

        const std::string block = unfinishedBlock(row.blockBytes);
        std::vector<std::unique_ptr<RawConnection>> clients;
        for (std::size_t i = 0; i < row.clients; ++i) {
            clients.push_back(std::make_unique<RawConnection>());
            ASSERT_TRUE(clients.back()->isOpen()) << "client " << i;
            clients.back()->send(block);  // a refused client may find the service gone
        }
        const std::vector<bool> answered = answeredClients(clients);
        std::size_t held = 0;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (!answered[i]) {
                ++held;  // or waiting in the backlog
                continue;
            }
            const HttpResponse refusal = clients[i]->readResponse();
            EXPECT_EQ(refusal.status, 431u) << "client " << i;
            EXPECT_EQ(refusal.header("Connection"), "close");
        }

        // An ordinary client needs no more than a connection's admission.
        if (row.roomForAnother) {
            const HttpResponse fresh = httpGet("/static/a.txt");
            EXPECT_EQ(fresh.status, 200u);
            EXPECT_EQ(fresh.body, "hello\n");
        }

        // The held ones are served once their blocks end, and those that waited in the
        // backlog behind them: each with its file, or 431 when the budget could not hold its
        // block as it came. None goes without an answer.
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (!answered[i]) {
                ASSERT_TRUE(clients[i]->send("\r\n\r\n")) << "client " << i;
            }
        }
        std::size_t served = 0;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (answered[i]) continue;
            SCOPED_TRACE("client " + std::to_string(i));
            const HttpResponse answer = clients[i]->readResponse();
            EXPECT_TRUE(answer.status == 200u || answer.status == 431u) << answer.status;
            if (answer.status == 200u) {
                ++served;
                EXPECT_EQ(answer.body, "hello\n");
            }
        }
        EXPECT_GE(served, row.servedAtLeast);
        const HttpResponse fresh = httpGet("/static/a.txt");
        EXPECT_EQ(fresh.status, 200u);
        EXPECT_EQ(fresh.body, "hello\n");
        const std::size_t peak = service.statusKib("VmHWM");
        std::printf("%-24s %zu held, peak RSS %6zu KiB, %+6ld KiB over idle\n", row.name, held,
                    peak, static_cast<long>(peak) - static_cast<long>(before));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // The sanitizers' shadow memory (and ThreadSanitizer's state of each thread) make
        // resident sizes meaningless.
        EXPECT_LE(peak, before + row.mostAddedKib);
#endif

        // What they held is given back when they end: a client of the same size is served.
        clients.clear();
        // Generous: under ThreadSanitizer 200 threads take their time to end.
        ASSERT_TRUE(service.waitForThreadsAtMost(threadsIdle, std::chrono::seconds(120)));
        RawConnection again;
        ASSERT_TRUE(again.send(block + "\r\n\r\n"));
        EXPECT_EQ(again.readResponse().status, 200u);
        EXPECT_EQ(service.stderrText(), "");
    }
}

}  // namespace
}  // namespace qrlabel::testing
