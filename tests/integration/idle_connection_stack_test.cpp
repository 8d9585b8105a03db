// What the stack of an idle connection's thread keeps resident in the real service, read from
// its /proc while the thread waits for the next request.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/limits.hpp"
#include "http_client.hpp"
#include "sandbox.hpp"
#include "service.hpp"

namespace qrlabel::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uintptr_t kPage = 4096;

// A thread of the service blocked in recvfrom: its stack pointer and the buffer it receives
// into, from /proc/PID/task/TID/syscall ("NR ARG1 ... ARG6 SP PC").
struct Receiving {
    std::uintptr_t stackPointer = 0;
    std::uintptr_t buffer = 0;
};

std::vector<Receiving> threadsInRecvfrom(pid_t pid) {
    std::vector<Receiving> found;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) return found;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + entry->d_name + "/syscall");
        long number = -1;
        if (!(in >> number) || number != SYS_recvfrom) continue;
        std::vector<std::uintptr_t> values;
        std::string word;
        while (in >> word) values.push_back(std::stoull(word, nullptr, 16));
        if (values.size() == 8) found.push_back({.stackPointer = values[6], .buffer = values[1]});
    }
    ::closedir(dir);
    return found;
}

// One thread's mapping as the service lays it out (sys/own_stack_threads.hpp): the receive
// scratch, the guard page (its own PROT_NONE mapping), the stack of kConnectionStackSize.
struct ThreadMapping {
    std::uintptr_t scratch = 0;
    std::uintptr_t stackLow = 0;
    std::uintptr_t stackTop = 0;
};

// The mapping whose stack holds `stackPointer`: the nearest guard page below it.
std::optional<ThreadMapping> mappingOf(pid_t pid, std::uintptr_t stackPointer) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    std::optional<ThreadMapping> best;
    while (std::getline(maps, line)) {
        unsigned long from = 0;
        unsigned long to = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3) continue;
        if (std::string(perms) != "---p" || to - from != kPage || to > stackPointer) continue;
        if (!best || to > best->stackLow)
            best = ThreadMapping{.scratch = from - kPage,
                                 .stackLow = to,
                                 .stackTop = to + http::kConnectionStackSize};
    }
    if (best && stackPointer >= best->stackTop) return std::nullopt;
    return best;
}

// Whether each page of [from, to) is resident, from /proc/PID/pagemap (bit 63).
std::vector<bool> residentPages(pid_t pid, std::uintptr_t from, std::uintptr_t to) {
    std::vector<bool> resident;
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY);
    if (fd < 0) return resident;
    for (std::uintptr_t page = from; page < to; page += kPage) {
        std::uint64_t entry = 0;
        const auto offset = static_cast<off_t>(page / kPage * sizeof entry);
        if (::pread(fd, &entry, sizeof entry, offset) != sizeof entry) break;
        resident.push_back((entry >> 63) != 0);
    }
    ::close(fd);
    return resident;
}

// Waits until `count` threads of the service are blocked in recvfrom, for up to 30 s.
std::vector<Receiving> waitForReceivingThreads(pid_t pid, std::size_t count) {
    std::vector<Receiving> found;
    for (auto waited = 0ms; waited < 30s; waited += 20ms) {
        found = threadsInRecvfrom(pid);
        if (found.size() >= count) break;
        std::this_thread::sleep_for(20ms);
    }
    return found;
}

// Whatever a connection served before (the page touches the most stack), while it waits for
// the next request it receives into the thread's scratch page, not into its stack, and keeps
// resident no page of the scratch nor of the stack below the page it waits on: what a request
// touched is given back before the wait.
TEST(IdleConnectionStack, KeepsNoPageBelowTheWaitAndReceivesIntoAnUntouchedScratch) {
    writeFile("/etc/.velmora-id", "IDLE-0002\n");
    addReachableInternet();
    Service service;
    ASSERT_EQ(::mkdir((service.workDir() + "/static").c_str(), 0755), 0);
    writeFile(service.workDir() + "/static/1k.bin", std::string(1024, 'f'));
    writeFile(service.workDir() + "/static/64k.bin", std::string(64 * 1024, 's'));
    ASSERT_TRUE(service.waitUntilIdle());

    struct Row {
        const char* name;
        const char* request;  // nullptr: nothing sent
    };
    const Row rows[] = {
        {"nothing", nullptr},
        {"a small file", "GET /static/1k.bin HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"a file sent from the page cache", "GET /static/64k.bin HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"the page", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"two pipelined pages",
         "GET / HTTP/1.1\r\nHost: x\r\n\r\nGET /?again HTTP/1.1\r\nHost: x\r\n\r\n"},
    };
    constexpr int kConnectionsPerRow = 4;
    std::vector<std::unique_ptr<RawConnection>> open;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (int i = 0; i < kConnectionsPerRow; ++i) {
            auto connection = std::make_unique<RawConnection>();
            ASSERT_TRUE(connection->isOpen());
            if (row.request != nullptr) {
                ASSERT_TRUE(connection->send(row.request));
                const int responses =
                    std::string(row.request).find("again") != std::string::npos ? 2 : 1;
                for (int r = 0; r < responses; ++r)
                    ASSERT_EQ(connection->readResponse().status, 200u);
            }
            open.push_back(std::move(connection));
        }
        const std::vector<Receiving> waiting = waitForReceivingThreads(service.pid(), open.size());
        ASSERT_EQ(waiting.size(), open.size());
        for (const Receiving& thread : waiting) {
            const std::optional<ThreadMapping> mapping =
                mappingOf(service.pid(), thread.stackPointer);
            ASSERT_TRUE(mapping) << "no thread stack holds " << std::hex << thread.stackPointer;
            EXPECT_GE(thread.buffer, mapping->scratch) << "the receive is not into the scratch";
            EXPECT_LT(thread.buffer, mapping->scratch + kPage)
                << "the receive is not into the scratch";
            const std::vector<bool> scratch =
                residentPages(service.pid(), mapping->scratch, mapping->scratch + kPage);
            ASSERT_EQ(scratch.size(), 1u);
            EXPECT_FALSE(scratch[0]) << "the scratch stays resident while the thread waits";

            const std::uintptr_t waitPage = thread.stackPointer & ~(kPage - 1);
            const std::vector<bool> below =
                residentPages(service.pid(), mapping->stackLow, waitPage);
            std::size_t kept = 0;
            for (const bool resident : below) kept += resident ? 1 : 0;
            EXPECT_EQ(kept, 0u) << "stack pages below the wait's page stay resident ("
                                << (mapping->stackTop - thread.stackPointer)
                                << " bytes from the top to the wait)";
            const std::vector<bool> at = residentPages(service.pid(), waitPage, waitPage + kPage);
            ASSERT_EQ(at.size(), 1u);
            EXPECT_TRUE(at[0]) << "the wait's own page reads as not resident: the check is blind";
        }
    }
}

}  // namespace
}  // namespace qrlabel::testing
