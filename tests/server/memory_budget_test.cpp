#include "server/memory_budget.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "http/limits.hpp"

namespace qrlabel::server {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(MeminfoBytes, ReadsTheLabelledLineInKibibytes) {
    struct Row {
        const char* name;
        std::string meminfo;
        const char* label;
        std::optional<std::uint64_t> want;
    };
    const Row rows[] = {
        {"the kernel's form", "MemTotal:       51128 kB\nMemFree:  100 kB\n",
         "MemTotal:", 51128 * 1024},
        {"a later line", "MemTotal: 1 kB\nMemAvailable:    5120 kB\n",
         "MemAvailable:", 5120 * 1024},
        {"no line feed at the end", "MemTotal: 64 kB", "MemTotal:", 64 * 1024},
        {"missing", "MemFree: 100 kB\n", "MemTotal:", std::nullopt},
        {"empty file", "", "MemTotal:", std::nullopt},
        {"no number", "MemTotal: kB\n", "MemTotal:", std::nullopt},
        {"another unit", "MemTotal: 64 MB\n", "MemTotal:", std::nullopt},
        {"a sign", "MemTotal: -64 kB\n", "MemTotal:", std::nullopt},
        {"overflows when made bytes", "MemTotal: 18446744073709551615 kB\n",
         "MemTotal:", std::nullopt},
        {"overflows as a number", "MemTotal: 99999999999999999999 kB\n", "MemTotal:", std::nullopt},
        {"indented label does not count", " MemTotal: 64 kB\n", "MemTotal:", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(meminfoBytes(row.meminfo, row.label), row.want);
    }
}

TEST(CgroupFiles, GiveTheLimitAndTheGroupsPath) {
    EXPECT_EQ(parseCgroupLimit("67108864\n"), 64 * kMiB);
    EXPECT_EQ(parseCgroupLimit("max\n"), std::nullopt);
    EXPECT_EQ(parseCgroupLimit(""), std::nullopt);
    EXPECT_EQ(parseCgroupLimit("12 34\n"), std::nullopt);

    EXPECT_EQ(cgroupV2Path("0::/system.slice/qrlabeld.service\n"),
              "/system.slice/qrlabeld.service");
    EXPECT_EQ(cgroupV2Path("4:memory:/x\n0::/\n"), "/");
    EXPECT_EQ(cgroupV2Path("4:memory:/x\n"), std::nullopt);  // v1 alone
    EXPECT_EQ(cgroupV2Path("0::/a/../b\n"), std::nullopt);
    EXPECT_EQ(cgroupV2Path(""), std::nullopt);
}

TEST(PlanBudget, TakesTheSmallestOfItsBoundsAndNeverLessThanTheFloor) {
    struct Row {
        const char* name;
        MemoryFigures figures;
        std::size_t want;
        bool warns;
    };
    const std::size_t floor = http::kBudgetFloorBytes;
    const Row rows[] = {
        {"a quarter of MemTotal", {64 * kMiB, 48 * kMiB, std::nullopt}, 16 * kMiB, false},
        {"half of MemAvailable", {256 * kMiB, 20 * kMiB, std::nullopt}, 10 * kMiB, false},
        {"a quarter of the cgroup's limit", {256 * kMiB, 200 * kMiB, 32 * kMiB}, 8 * kMiB, false},
        {"a cgroup larger than the memory", {64 * kMiB, 64 * kMiB, 1024 * kMiB}, 16 * kMiB, false},
        {"no MemAvailable", {128 * kMiB, std::nullopt, std::nullopt}, 32 * kMiB, false},
        {"the floor on a 32 MiB device with 5 MiB left",
         {32 * kMiB, 5 * kMiB, std::nullopt},
         floor,
         false},
        {"no MemTotal: a 64 MiB device's",
         {std::nullopt, std::nullopt, std::nullopt},
         16 * kMiB,
         true},
        {"no MemTotal and a cgroup limit",
         {std::nullopt, std::nullopt, 40 * kMiB},
         10 * kMiB,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const BudgetPlan plan = planBudget(row.figures);
        EXPECT_EQ(plan.bytes, row.want);
        EXPECT_EQ(!plan.warning.empty(), row.warns) << plan.warning;
    }
}

TEST(AdmittableConnections, CountsWhatIsLeftBesideTheReserves) {
    EXPECT_EQ(admittableConnections(http::kBudgetFloorBytes), 1u);
    EXPECT_EQ(admittableConnections(0), 0u);
    const std::size_t kept = http::kKeptCompressorsBytes + http::kRequestReserveBytes;
    EXPECT_EQ(admittableConnections(kept + 10 * http::kConnectionAdmissionBytes + 1), 10u);
}

TEST(ListenBacklog, FourWaitingForEachAdmittedWithinTheKernelsRange) {
    const struct {
        std::size_t admittable;
        int want;
    } rows[] = {
        {0, 64},    {1, 64},      {16, 64},     {17, 68},
        {134, 536}, {1024, 4096}, {1025, 4096}, {std::numeric_limits<std::size_t>::max(), 4096},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.admittable);
        EXPECT_EQ(listenBacklog(row.admittable), row.want);
    }
}

}  // namespace
}  // namespace qrlabel::server
