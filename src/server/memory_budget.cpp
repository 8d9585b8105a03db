#include "server/memory_budget.hpp"

#include <algorithm>
#include <limits>

#include "http/limits.hpp"
#include "sys/read_file.hpp"
#include "text/decimal.hpp"

namespace qrlabel::server {

std::optional<std::uint64_t> meminfoBytes(std::string_view meminfo, std::string_view label) {
    std::size_t lineStart = 0;
    while (lineStart < meminfo.size()) {
        const std::size_t lineEnd = std::min(meminfo.find('\n', lineStart), meminfo.size());
        std::string_view line = meminfo.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (!line.starts_with(label)) continue;
        line.remove_prefix(label.size());
        while (line.starts_with(' ') || line.starts_with('\t')) line.remove_prefix(1);
        constexpr std::string_view kUnit = " kB";
        if (!line.ends_with(kUnit)) return std::nullopt;
        const std::optional<std::uint64_t> kib =
            text::parseDecimal(line.substr(0, line.size() - kUnit.size()));
        if (!kib) return std::nullopt;
        if (*kib > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
        return *kib * 1024;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> parseCgroupLimit(std::string_view memoryMax) {
    if (memoryMax.ends_with('\n')) memoryMax.remove_suffix(1);
    return text::parseDecimal(memoryMax);
}

std::optional<std::string> cgroupV2Path(std::string_view procSelfCgroup) {
    constexpr std::string_view kUnified = "0::";
    std::size_t lineStart = 0;
    while (lineStart < procSelfCgroup.size()) {
        const std::size_t lineEnd =
            std::min(procSelfCgroup.find('\n', lineStart), procSelfCgroup.size());
        const std::string_view line = procSelfCgroup.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        // A path with ".." could name another group's file: none such comes from the kernel.
        if (line.starts_with(kUnified) && line.size() > kUnified.size() &&
            line[kUnified.size()] == '/' && line.find("/..") == std::string_view::npos)
            return std::string(line.substr(kUnified.size()));
    }
    return std::nullopt;
}

BudgetPlan planBudget(const MemoryFigures& figures) {
    BudgetPlan plan;
    std::uint64_t memory = http::kFallbackMemTotalBytes;
    if (figures.memTotal) {
        memory = *figures.memTotal;
    } else {
        plan.warning =
            "http: /proc/meminfo gives no MemTotal; holding no more than a 64 MiB device may";
    }
    if (figures.cgroupLimit) memory = std::min(memory, *figures.cgroupLimit);
    std::uint64_t budget = memory / 4;
    if (figures.memTotal && figures.memAvailable)
        budget = std::min(budget, *figures.memAvailable / 2);
    budget = std::max<std::uint64_t>(budget, http::kBudgetFloorBytes);
    // A 32-bit process cannot hold more than a part of its address space anyway.
    budget = std::min<std::uint64_t>(budget, std::numeric_limits<std::size_t>::max() / 2);
    plan.bytes = static_cast<std::size_t>(budget);
    return plan;
}

MemoryFigures readMemoryFigures() {
    MemoryFigures figures;
    if (const sys::Result<std::string> meminfo = sys::readFileUpTo("/proc/meminfo", 64 * 1024)) {
        figures.memTotal = meminfoBytes(meminfo.value(), "MemTotal:");
        figures.memAvailable = meminfoBytes(meminfo.value(), "MemAvailable:");
    }
    const sys::Result<std::string> groups = sys::readFileUpTo("/proc/self/cgroup", 64 * 1024);
    if (!groups) return figures;
    const std::optional<std::string> path = cgroupV2Path(groups.value());
    if (!path) return figures;
    const std::string file =
        "/sys/fs/cgroup" + (*path == "/" ? std::string() : *path) + "/memory.max";
    if (const sys::Result<std::string> limit = sys::readFileUpTo(file, 64))
        figures.cgroupLimit = parseCgroupLimit(limit.value());
    return figures;
}

std::size_t admittableConnections(std::size_t budgetBytes) {
    const std::size_t kept = http::kKeptCompressorsBytes + http::kRequestReserveBytes;
    if (budgetBytes <= kept) return 0;
    return (budgetBytes - kept) / http::kConnectionAdmissionBytes;
}

int listenBacklog(std::size_t admittable) {
    constexpr std::size_t kWaitingPerAdmitted = 4;
    constexpr std::size_t kLeastBacklog = 64;
    constexpr std::size_t kMostBacklog = 4096;
    const std::size_t wanted =
        std::min(admittable, kMostBacklog / kWaitingPerAdmitted) * kWaitingPerAdmitted;
    return static_cast<int>(std::clamp(wanted, kLeastBacklog, kMostBacklog));
}

}  // namespace qrlabel::server
