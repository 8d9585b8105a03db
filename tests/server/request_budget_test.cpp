#include "server/request_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace qrlabel::server {
namespace {

TEST(ByteBudget, TakesOnlyWhatIsLeftAndTakesItBack) {
    struct Step {
        bool take;  // else give
        std::size_t count;
        bool granted;      // for a take
        std::size_t used;  // after the step
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
    };
    const Row rows[] = {
        {"all of it at once", {{true, 100, true, 100}, {true, 1, false, 100}}},
        {"one byte too many", {{true, 101, false, 0}, {true, 100, true, 100}}},
        {"in pieces, refused past the total",
         {{true, 60, true, 60}, {true, 41, false, 60}, {true, 40, true, 100}}},
        {"given back, taken again",
         {{true, 70, true, 70}, {false, 70, true, 0}, {true, 100, true, 100}}},
        {"nothing is always granted", {{true, 100, true, 100}, {true, 0, true, 100}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ByteBudget budget(100);
        for (const Step& step : row.steps) {
            if (step.take) {
                EXPECT_EQ(budget.take(step.count), step.granted);
            } else {
                budget.give(step.count);
            }
            EXPECT_EQ(budget.used(), step.used);
        }
    }
}

TEST(BudgetShare, GrowsWithinTheBudgetAndGivesBackWhenItShrinksOrEnds) {
    SharedBudget budget(1000);
    {
        BudgetShare first(&budget);
        BudgetShare second(&budget);
        EXPECT_TRUE(first.resize(600));
        EXPECT_FALSE(second.resize(401));  // refused: the share stays as it was
        EXPECT_EQ(second.held(), 0u);
        EXPECT_TRUE(second.resize(400));
        EXPECT_EQ(budget.used(), 1000u);
        EXPECT_FALSE(first.resize(601));
        EXPECT_EQ(first.held(), 600u);
        EXPECT_TRUE(first.resize(100));  // shrinking gives back at once
        EXPECT_EQ(budget.used(), 500u);
        EXPECT_TRUE(second.resize(900));
        EXPECT_EQ(budget.used(), 1000u);
    }
    EXPECT_EQ(budget.used(), 0u);  // both ended

    BudgetShare unlimited(nullptr);
    EXPECT_TRUE(unlimited.resize(std::numeric_limits<std::size_t>::max()));
}

TEST(SharedBudget, ThreadsNeverTakeMoreThanTheTotalTogether) {
    constexpr std::size_t kTotal = 10 * 1000;
    SharedBudget budget(kTotal);
    std::atomic<std::size_t> held{0};
    std::atomic<bool> overdrawn{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) {
                BudgetShare share(&budget);
                const std::size_t want = 1000 + static_cast<std::size_t>((t * 7 + i) % 5) * 500;
                if (!share.resize(want)) continue;
                if (held.fetch_add(want) + want > kTotal) overdrawn = true;
                held.fetch_sub(want);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(overdrawn);
    EXPECT_EQ(budget.used(), 0u);
}

TEST(RequestBudget, IsSixteenMebibytesForTheWholeProcess) {
    EXPECT_EQ(kRequestBudgetBytes, 16u * 1024 * 1024);
    ASSERT_EQ(requestBudget().used(), 0u) << "a share from another test is still held";
    BudgetShare all(&requestBudget());
    EXPECT_FALSE(all.resize(kRequestBudgetBytes + 1));
    EXPECT_TRUE(all.resize(kRequestBudgetBytes));
    // Every connection has a thread of its own: one that comes later finds the budget spent,
    // and finds it again once the first gives it back.
    bool grantedWhileSpent = true;
    bool grantedAfterwards = false;
    std::thread([&] {
        BudgetShare more(&requestBudget());
        grantedWhileSpent = more.resize(1);
    }).join();
    all.resize(kRequestBudgetBytes - 1);
    std::thread([&] {
        BudgetShare more(&requestBudget());
        grantedAfterwards = more.resize(1);
    }).join();
    EXPECT_FALSE(grantedWhileSpent);
    EXPECT_TRUE(grantedAfterwards);
}

}  // namespace
}  // namespace qrlabel::server
