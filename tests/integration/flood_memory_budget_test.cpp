// Floods of clients against the real service on a small device, its /proc/meminfo given as a
// 64 MiB or a 32 MiB one: thousands of connections that send nothing, thousands of page
// requests while the ping target swallows every echo (each page waits its 2 s), and slow
// senders of long heads beside them. Whatever comes, the service holds no more than its
// budget above its idle size (its resident peak, and what a memory cgroup of the test's own
// saw, the kernel's part included), answers every page whole, cuts no request, still answers a
// new client while idle connections fill the budget, and is back to its idle size afterwards.
// Long: ctest label `flood`, which the quick suite leaves out.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "http/limits.hpp"
#include "http_client.hpp"
#include "sandbox.hpp"
#include "server/memory_budget.hpp"
#include "service.hpp"

namespace qrlabel::testing {
namespace {

constexpr std::size_t kKiB = 1024;

// A memory cgroup of the test's own that the service runs in, for what the kernel holds for
// it as well (sockets, kernel stacks): cgroup v2's memory.peak where it can be made, else
// the v1 memory controller's max_usage_in_bytes (with kernel memory). Nothing when neither
// can be made here.
class MemoryGroup {
public:
    MemoryGroup() {
        const std::string name = "qrlabel-flood-" + std::to_string(::getpid());
        if (std::ifstream("/sys/fs/cgroup/cgroup.controllers").good() &&
            ::mkdir(("/sys/fs/cgroup/" + name).c_str(), 0755) == 0) {
            dir_ = "/sys/fs/cgroup/" + name;
            peakFile_ = "memory.peak";
            if (!std::ifstream(dir_ + "/" + peakFile_).good()) {
                ::rmdir(dir_.c_str());
                dir_.clear();
            }
        }
        if (dir_.empty() && ::mkdir(("/sys/fs/cgroup/memory/" + name).c_str(), 0755) == 0) {
            dir_ = "/sys/fs/cgroup/memory/" + name;
            peakFile_ = "memory.max_usage_in_bytes";
        }
    }
    ~MemoryGroup() {
        if (!dir_.empty()) ::rmdir(dir_.c_str());  // empty once the service has ended
    }
    MemoryGroup(const MemoryGroup&) = delete;
    MemoryGroup& operator=(const MemoryGroup&) = delete;

    bool exists() const { return !dir_.empty(); }
    // Words that start the service inside the group.
    // On one processor: the kernel charges a group in batches of 64 pages per processor
    // ahead of use (MEMCG_CHARGE_BATCH), so its usage runs up to one batch above what is
    // held, as on a board with one core.
    std::vector<std::string> wrapper() const {
        if (dir_.empty()) return {};
        return {"sh", "-c", "echo $$ > " + dir_ + "/cgroup.procs && exec taskset -c 0 \"$0\""};
    }
    std::size_t usageBytes() const {
        return readNumber(peakFile_ == "memory.peak" ? "memory.current" : "memory.usage_in_bytes");
    }
    std::size_t peakBytes() const { return readNumber(peakFile_); }
    // Starts the peak afresh where the kernel lets it (v1; v2 keeps its peak from the start,
    // which the idle service set).
    void resetPeak() const {
        if (peakFile_ != "memory.peak") writeFile(dir_ + "/" + peakFile_, "0\n");
    }

private:
    std::size_t readNumber(const std::string& file) const {
        std::ifstream in(dir_ + "/" + file);
        std::size_t value = 0;
        in >> value;
        return value;
    }
    std::string dir_;
    std::string peakFile_;
};

struct FloodResult {
    long clients = 0, connected = 0, answered = 0, whole = 0, status200 = 0, cut = 0,
         closedIdle = 0, unanswered = 0;
    std::string line;
};

// Runs the flood client (tests/flood/flood_client.cpp) with `arguments` and reads its line.
FloodResult flood(const std::string& arguments) {
    FloodResult result;
    result.line = shOutput(std::string(QRLABEL_FLOOD_CLIENT) + " --deadline 150 " + arguments);
    std::istringstream words(result.line);
    std::string word;
    while (words >> word) {
        const std::size_t eq = word.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = word.substr(0, eq);
        const long value = std::atol(word.c_str() + eq + 1);
        if (key == "clients") result.clients = value;
        if (key == "connected") result.connected = value;
        if (key == "answered") result.answered = value;
        if (key == "whole") result.whole = value;
        if (key == "status200") result.status200 = value;
        if (key == "cut") result.cut = value;
        if (key == "closed_idle") result.closedIdle = value;
        if (key == "unanswered") result.unanswered = value;
    }
    std::printf("  %s", result.line.c_str());
    return result;
}

struct Device {
    const char* name;
    std::size_t totalKib;
    std::size_t availableKib;
    int silentConnections;
    int silentHoldSeconds;
    bool answersWhileFlooded;
    int pages;
    int mixedPages;
    int slowHeads;
    std::size_t slowHeadBytes;
};

void floodDevice(const Device& device) {
    giveMeminfo(device.totalKib, device.availableKib);
    server::MemoryFigures figures;
    figures.memTotal = device.totalKib * kKiB;
    figures.memAvailable = device.availableKib * kKiB;
    const std::size_t budgetKib = server::planBudget(figures).bytes / kKiB;
    std::printf("%s: budget %zu KiB, %zu connections at most\n", device.name, budgetKib,
                server::admittableConnections(budgetKib * kKiB));

    writeFile("/etc/.velmora-id", "FLOOD-0001\n");
    // A route to the ping target into a namespace that swallows every echo: each page waits
    // its 2 s, as on a device whose internet is down.
    addReachableInternet();
    shOk("ip netns exec internet sysctl -q -w net.ipv4.icmp_echo_ignore_all=1");

    MemoryGroup group;
    Service::Options options;
    options.wrapper = group.wrapper();
    Service service(options);
    ::mkdir((service.workDir() + "/static").c_str(), 0755);
    writeFile(service.workDir() + "/static/a.txt", "hello\n");
    ASSERT_TRUE(service.waitUntilIdle());
    const int threadsIdle = service.threadCount();
    // What an idle service holds once it has served a page and a file.
    ASSERT_EQ(httpGet("/").status, 200u);
    ASSERT_EQ(httpGet("/static/a.txt").status, 200u);
    ASSERT_TRUE(service.waitForThreadsAtMost(threadsIdle, std::chrono::seconds(30)));
    const std::size_t idleKib = service.statusKib("VmRSS");
    service.resetPeakResidentSize();
    const std::size_t groupIdle = group.exists() ? group.usageBytes() : 0;
    if (group.exists()) group.resetPeak();

    // 1. Connections that send nothing fill the budget; a new client is still answered.
    {
        std::atomic<bool> silentEnded{false};
        std::thread silent([&] {
            const FloodResult r = flood("silent " + std::to_string(device.silentConnections) + " " +
                                        std::to_string(device.silentHoldSeconds));
            EXPECT_EQ(r.clients, device.silentConnections);
            // The service made room by closing idle ones.
            EXPECT_GT(r.closedIdle, 0) << r.line;
            silentEnded = true;
        });
        std::this_thread::sleep_for(std::chrono::seconds(4));
        const auto asked = std::chrono::steady_clock::now();
        const HttpResponse file = httpGet("/static/a.txt");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        std::printf("  a new client's file while idle connections fill the budget: %.3f s\n",
                    seconds);
        EXPECT_TRUE(file.complete);
        EXPECT_EQ(file.status, 200u);
        EXPECT_EQ(file.body, "hello\n");
        // Where the budget admits more than one connection; with one, the new client waits its
        // turn behind the silent ones in the backlog, each closed after its grace.
        if (device.answersWhileFlooded) {
            EXPECT_FALSE(silentEnded.load()) << "answered only once the idle ones had gone";
        }
        silent.join();
    }
    // 2. Page requests, each waiting 2 s for its echo: every one answered whole.
    {
        const FloodResult r = flood("pages " + std::to_string(device.pages));
        EXPECT_EQ(r.whole, device.pages) << r.line;
        EXPECT_EQ(r.status200, device.pages) << r.line;
        EXPECT_EQ(r.cut, 0) << r.line;
    }
    // 3. The same beside slow senders of long heads: the pages are all served, the heads get
    // their files or 431, and nothing is cut.
    {
        FloodResult heads;
        std::thread slow([&] {
            heads = flood("heads " + std::to_string(device.slowHeads) + " " +
                          std::to_string(device.slowHeadBytes) + " 6 /static/a.txt");
        });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const FloodResult pages = flood("pages " + std::to_string(device.mixedPages));
        slow.join();
        EXPECT_EQ(pages.whole, device.mixedPages) << pages.line;
        EXPECT_EQ(pages.status200, device.mixedPages) << pages.line;
        EXPECT_EQ(pages.cut, 0) << pages.line;
        EXPECT_EQ(heads.whole, device.slowHeads) << heads.line;
        EXPECT_EQ(heads.cut, 0) << heads.line;
    }

    const std::size_t peakKib = service.statusKib("VmHWM");
    std::printf("  resident: idle %zu KiB, peak %zu KiB (%+ld KiB), budget %zu KiB\n", idleKib,
                peakKib, static_cast<long>(peakKib) - static_cast<long>(idleKib), budgetKib);
    std::size_t groupPeak = 0;
    if (group.exists()) {
        groupPeak = group.peakBytes();
        std::printf("  cgroup: idle %zu KiB, peak %zu KiB (%+ld KiB)\n", groupIdle / kKiB,
                    groupPeak / kKiB,
                    static_cast<long>(groupPeak / kKiB) - static_cast<long>(groupIdle / kKiB));
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers' shadow memory makes resident sizes meaningless.
    EXPECT_LE(peakKib, idleKib + budgetKib);
    // One charge batch ahead (see MemoryGroup::wrapper).
    const std::size_t batchKib = 64 * 4096 / kKiB;
    if (group.exists()) {
        EXPECT_LE(groupPeak / kKiB, groupIdle / kKiB + budgetKib + batchKib);
    }
#endif

    // Back to its idle size once the clients are gone, but for what malloc cannot give back:
    // free blocks between blocks still in use in its two arenas' heaps, which after thousands
    // of pages came to 1,036 KiB above idle once; a leak of a kilobyte a page would be more
    // than this after the 2,500 pages here.
    ASSERT_TRUE(service.waitForThreadsAtMost(threadsIdle, std::chrono::seconds(60)));
    const std::size_t afterKib = service.statusKib("VmRSS");
    std::printf("  resident after: %zu KiB\n", afterKib);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LE(afterKib, idleKib + 2048);
#endif
    EXPECT_EQ(httpGet("/static/a.txt").body, "hello\n");
    EXPECT_FALSE(service.waitForExit(std::chrono::milliseconds(0)).has_value());
}

TEST(FloodMemoryBudget, SixtyFourMebibyteDeviceStaysWithinItsBudget) {
    floodDevice({"64 MiB, 48 MiB available", 64 * kKiB, 48 * kKiB, 5000, 8, true, 2000, 500, 100,
                 512 * kKiB});
}

TEST(FloodMemoryBudget, ThirtyTwoMebibyteDeviceWithFiveAvailableStaysWithinItsBudget) {
    // One connection at a time: connections that send nothing are closed 20 ms after they
    // came (IdleConnections::kGrace), so the new client waits for those before it in the
    // backlog. 600 threads of their own would take more than the budget.
    floodDevice(
        {"32 MiB, 5 MiB available", 32 * kKiB, 5 * kKiB, 600, 16, false, 10, 5, 10, 512 * kKiB});
}

TEST(FloodMemoryBudget, UnreadableMeminfoGivesASixtyFourMebibyteBudgetAndALine) {
    // A file without a MemTotal line stands for one that cannot be read.
    const std::string path = scratchDir() + "/meminfo";
    writeFile(path, "MemFree: 1000 kB\n");
    shOk("mount --bind " + path + " /proc/meminfo");
    Service service;
    ASSERT_TRUE(service.waitUntilIdle());
    EXPECT_NE(service.stderrText().find("no MemTotal"), std::string::npos) << service.stderrText();
    EXPECT_EQ(httpGet("/static/").status, 404u);  // served all the same (no `static` here)
}

}  // namespace
}  // namespace qrlabel::testing
