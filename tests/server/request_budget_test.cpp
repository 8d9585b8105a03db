#include "server/request_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
        // Also checked after a refusal, which must leave the count alone: with 60 used, a take of
        // 41 from 100 is refused and 60 remains.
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
        // One byte more needs a budget with something left, and here 600 and 400 use all 1000.
        EXPECT_FALSE(first.resize(601));
        EXPECT_EQ(first.held(), 600u);
        EXPECT_TRUE(first.resize(100));  // shrinking gives back at once
        EXPECT_EQ(budget.used(), 500u);
        // Growing charges only the difference: from 400 to 900 takes the 500 that the first share
        // has just released.
        EXPECT_TRUE(second.resize(900));
        EXPECT_EQ(budget.used(), 1000u);
    }
    EXPECT_EQ(budget.used(), 0u);  // both ended

    // Without a budget a share has no bound, so even the largest size is granted.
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
                // Sizes run from 1000 to 3000 in steps of 500, so eight threads can ask for more
                // than the total at once and some requests may be refused.
                const std::size_t want = 1000 + static_cast<std::size_t>((t * 7 + i) % 5) * 500;
                if (!share.resize(want)) continue;
                // fetch_add returns the value before the addition, hence the second want. The sum
                // is raised after the grant and lowered before the share ends, so it never runs
                // ahead of what is really held.
                if (held.fetch_add(want) + want > kTotal) overdrawn = true;
                held.fetch_sub(want);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(overdrawn);
    EXPECT_EQ(budget.used(), 0u);
}

TEST(SharedBudget, EachRankLeavesItsReserveFreeAndAPageWaitsForItsShare) {
    // 1000 in all; heads leave 300 free, connections 600.
    SharedBudget budget(1000, 300, 600);
    BudgetShare head(&budget);
    EXPECT_FALSE(head.resize(701)) << "a head may not take what a page needs";
    EXPECT_TRUE(head.resize(700));
    EXPECT_EQ(budget.used(), 700u);
    head.resize(0);

    // Connections are admitted while 600 stay free: four of 100.
    int admitted = 0;
    for (int i = 0; i < 4; ++i) {
        budget.admit(100, [] { return std::chrono::steady_clock::time_point::max(); });
        ++admitted;
    }
    EXPECT_EQ(budget.used(), 400u);
    // A fifth waits; making room is asked for, and a give lets it in.
    std::atomic<int> roomAsked{0};
    std::atomic<bool> fifthIn{false};
    std::thread fifth([&] {
        budget.admit(100, [&] {
            ++roomAsked;
            return std::chrono::steady_clock::time_point::max();
        });
        fifthIn = true;
    });
    while (roomAsked.load() == 0) std::this_thread::yield();
    EXPECT_FALSE(fifthIn.load());
    budget.give(100);
    fifth.join();
    EXPECT_TRUE(fifthIn.load());
    EXPECT_EQ(budget.used(), 400u);

    // A page may take all that is left, and one that finds too little waits for a give.
    BudgetShare page(&budget);
    page.resizeWaiting(600);
    EXPECT_EQ(budget.used(), 1000u);
    std::atomic<bool> secondServed{false};
    std::thread second([&] {
        BudgetShare other(&budget);
        other.resizeWaiting(200);
        secondServed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(secondServed.load()) << "it must wait for the first page's share";
    page.resizeWaiting(300);  // shrinking gives back, and wakes it
    second.join();
    EXPECT_TRUE(secondServed.load());
    page.resizeWaiting(0);
    // A share larger than the whole budget gets the whole budget once the connections are
    // gone, not a wait for ever.
    budget.give(400);
    page.resizeWaiting(5000);
    EXPECT_EQ(page.held(), 1000u);
}

TEST(RequestBudget, IsOneForTheWholeProcessAndAdmitsConnectionsBesideItsReserve) {
    ASSERT_EQ(requestBudget().used(), 0u) << "a share from another test is still held";
    const std::size_t total = requestBudget().total();
    EXPECT_GE(total + http::kKeptCompressorsBytes, http::kBudgetFloorBytes);
    BudgetShare all(&requestBudget());
    EXPECT_FALSE(all.resize(total - http::kGrowthReserveBytes + 1));
    EXPECT_TRUE(all.resize(total - http::kGrowthReserveBytes));
    // Every connection has a thread of its own: one that comes later finds the budget spent,
    // and finds it again once the first gives it back.
    bool grantedWhileSpent = true;
    bool grantedAfterwards = false;
    std::thread([&] {
        BudgetShare more(&requestBudget());
        grantedWhileSpent = more.resize(1);
    }).join();
    all.resize(total - http::kGrowthReserveBytes - 1);
    std::thread([&] {
        BudgetShare more(&requestBudget());
        grantedAfterwards = more.resize(1);
    }).join();
    EXPECT_FALSE(grantedWhileSpent);
    EXPECT_TRUE(grantedAfterwards);
}

}  // namespace
}  // namespace qrlabel::server
