// How much the service may hold, from the device's memory as it is at start.

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qrlabel::server {

// What the device tells of its memory, in bytes; each figure nothing when it cannot be read.
struct MemoryFigures {
    std::optional<std::uint64_t> memTotal;      // /proc/meminfo's MemTotal
    std::optional<std::uint64_t> memAvailable;  // /proc/meminfo's MemAvailable
    std::optional<std::uint64_t> cgroupLimit;   // memory.max of the process's cgroup v2 group
};

// The bytes of /proc/meminfo's line `label` ("MemTotal:"): a line that starts with it, then
// spaces, a decimal number and " kB". Nothing when no such line parses.
std::optional<std::uint64_t> meminfoBytes(std::string_view meminfo, std::string_view label);

// The limit that a cgroup's memory.max holds: a decimal number of bytes and a line end.
// Nothing for "max" (no limit) and for anything else.
std::optional<std::uint64_t> parseCgroupLimit(std::string_view memoryMax);

// The process's cgroup v2 path from /proc/self/cgroup: the path of its "0::" line, such as
// "/system.slice/qrlabeld.service". Nothing without such a line.
std::optional<std::string> cgroupV2Path(std::string_view procSelfCgroup);

struct BudgetPlan {
    std::size_t bytes = 0;  // what the service may hold above its idle size
    std::string warning;    // one line for standard error when the figures fell short; or empty
};

// The budget for `figures`: a quarter of MemTotal, or of the cgroup's limit where that is
// smaller, and at most half of MemAvailable, but never below http::kBudgetFloorBytes. Without
// MemTotal: a 64 MiB device's (http::kFallbackMemTotalBytes), with a warning that says so.
BudgetPlan planBudget(const MemoryFigures& figures);

// The figures as the running system gives them: /proc/meminfo (so that a file mounted over it
// gives others), /proc/self/cgroup and that group's memory.max under /sys/fs/cgroup.
MemoryFigures readMemoryFigures();

// The most connections `budgetBytes` admits at once, beside the parts it keeps for the pages'
// compressors and for requests (http/limits.hpp).
std::size_t admittableConnections(std::size_t budgetBytes);

// The listening socket's backlog for a budget that admits `admittable` connections. A client
// past a full queue has its handshake dropped and tries again only a second or more later,
// while every connection the queue holds is a socket of kernel memory (some 2 KiB) that no
// admission has counted yet: four waiting for each admitted one keeps a burst's clients in
// the queue, at a tenth of what their admissions will take. At least kLeastBacklog, for a
// small device's browsers opening their connections at once; at most what the kernel takes
// (net.core.somaxconn caps it too).
int listenBacklog(std::size_t admittable);

}  // namespace qrlabel::server
