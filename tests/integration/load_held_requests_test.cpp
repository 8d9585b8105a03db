// Many clients that each hold an unfinished header block against the real service. Each
// connection's own bound (1 MiB and 4 KiB) does not bound their sum; the service's request
// budget (16 MiB for what connections hold above their first 4 KiB each) does: the clients
// it cannot hold get 431 as if their blocks were too large, those it holds are served when
// they finish, an ordinary client is served meanwhile, and what the held ones took is given
// back when they end.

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
        std::size_t heldAtLeast;
        std::size_t heldAtMost;
        std::size_t mostAddedKib;  // to the service's resident size, at its peak
    };
    const Row rows[] = {
        // Each takes a buffer of 1 MiB and 4 KiB: at most 15 of them fit in 16 MiB. How many
        // do depends on the order in which the 200 buffers grow: one on its way up holds a
        // 256 KiB step of the budget that another may have needed for its last step, and is
        // refused itself a moment later. So only the most is sure.
        {"200 clients of 960 KiB", 200, 960 * kKiB, 0, 15, 24 * kMiB / kKiB},
        // Each takes a buffer of 256 KiB, the growth step that holds 200 KiB: all fit. Were
        // the buffer to grow in larger steps, some would be refused.
        {"40 clients of 200 KiB", 40, 200 * kKiB, 40, 40, 24 * kMiB / kKiB},
    };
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
                ++held;
                continue;
            }
            const HttpResponse refusal = clients[i]->readResponse();
            EXPECT_EQ(refusal.status, 431u) << "client " << i;
            EXPECT_EQ(refusal.header("Connection"), "close");
        }
        EXPECT_GE(held, row.heldAtLeast);
        EXPECT_LE(held, row.heldAtMost);

        // An ordinary client needs none of the budget.
        const HttpResponse fresh = httpGet("/static/a.txt");
        EXPECT_EQ(fresh.status, 200u);
        EXPECT_EQ(fresh.body, "hello\n");

        // The held ones are served once their blocks end.
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (answered[i]) continue;
            SCOPED_TRACE("client " + std::to_string(i));
            ASSERT_TRUE(clients[i]->send("\r\n\r\n"));
            const HttpResponse answer = clients[i]->readResponse();
            EXPECT_EQ(answer.status, 200u);
            EXPECT_EQ(answer.body, "hello\n");
        }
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
