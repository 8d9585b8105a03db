// getMemorySize and getDiskSize reading the real /proc/meminfo and the real root file
// system, arranged with mounts in a child process's own mount namespace.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "probes/disk_size.hpp"
#include "probes/memory_size.hpp"
#include "sandbox.hpp"

namespace qrlabel::testing {
namespace {

// Runs `arrange` and then `probe` in a forked child with a mount namespace of its own, so
// the mounts never reach other tests; the probe's text, or nothing when arranging failed.
std::optional<std::string> probeInChild(const std::function<bool()>& arrange,
                                        const std::function<std::string()>& probe) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (::unshare(CLONE_NEWNS) != 0 || !arrange()) ::_exit(3);
        const std::string text = probe();
        const auto written = ::write(fds[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 4);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[256];
    ssize_t count;
    while (child > 0 && (count = ::read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(count));
    ::close(fds[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    if (child <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

bool bindOverMeminfo(const std::string& content) {
    const std::string path = scratchDir() + "/meminfo";
    writeFile(path, content);
    return ::mount(path.c_str(), "/proc/meminfo", nullptr, MS_BIND, nullptr) == 0;
}

TEST(MemorySize, ReadsMemTotalFromProcMeminfo) {
    struct Row {
        const char* name;
        std::string meminfo;
        std::string want;
    };
    const Row rows[] = {
        {"1.75 GiB", "MemTotal:        1835008 kB\nMemFree:          123456 kB\n", "1.8 GB"},
        {"malformed", "MemTotal: 18446744073709551616 kB\n", probes::kMemoryMalformedText},
        {"no MemTotal", "MemFree: 1 kB\n", probes::kMemoryNotFoundText},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(probeInChild([&] { return bindOverMeminfo(row.meminfo); }, probes::getMemorySize),
                  row.want);
    }
}

TEST(MemorySize, UnreadableMeminfoGivesItsText) {
    // An empty /proc: the file is not there at all.
    const auto text = probeInChild(
        [] { return ::mount("tmpfs", "/proc", "tmpfs", 0, nullptr) == 0; }, probes::getMemorySize);
    EXPECT_EQ(text, probes::kMemoryUnreadableText);
}

TEST(DiskSize, MeasuresTheFileSystemHoldingRoot) {
    // A 1.25 GiB tmpfs as the root directory: 327680 blocks of 4 KiB, a tie that goes down.
    const std::string root = scratchDir() + "/root";
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    const auto text = probeInChild(
        [&] {
            return ::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=1280m") == 0 &&
                   ::chroot(root.c_str()) == 0 && ::chdir("/") == 0;
        },
        probes::getDiskSize);
    EXPECT_EQ(text, "1.2 GB");
}

}  // namespace
}  // namespace qrlabel::testing
