// The bytes all connections together may hold for requests beyond a small one's size.

#pragma once

#include <cstddef>
#include <mutex>

#include "http/limits.hpp"

namespace qrlabel::server {

// What all connections together may hold for request bytes above kIdleCapacity each
// (http/limits.hpp).
using http::kRequestBudgetBytes;

// The bookkeeping alone, for one thread: how much of `total` is taken.
class ByteBudget {
public:
    explicit constexpr ByteBudget(std::size_t total) noexcept : total_(total) {}

    // Takes `count` bytes if that many are left; false (and nothing taken) otherwise.
    constexpr bool take(std::size_t count) noexcept {
        if (count > total_ - used_) return false;
        used_ += count;
        return true;
    }
    // Gives back `count` bytes taken before.
    constexpr void give(std::size_t count) noexcept { used_ -= count <= used_ ? count : used_; }

    constexpr std::size_t used() const noexcept { return used_; }
    constexpr std::size_t total() const noexcept { return total_; }

private:
    std::size_t total_;
    std::size_t used_ = 0;
};

// A ByteBudget that connections' threads share.
class SharedBudget {
public:
    explicit SharedBudget(std::size_t total) noexcept : budget_(total) {}
    SharedBudget(const SharedBudget&) = delete;
    SharedBudget& operator=(const SharedBudget&) = delete;

    bool take(std::size_t count) noexcept {
        const std::lock_guard lock(mutex_);
        return budget_.take(count);
    }
    void give(std::size_t count) noexcept {
        const std::lock_guard lock(mutex_);
        budget_.give(count);
    }
    std::size_t used() noexcept {
        const std::lock_guard lock(mutex_);
        return budget_.used();
    }

private:
    std::mutex mutex_;
    ByteBudget budget_;
};

// The process's budget of kRequestBudgetBytes, which every connection of the service draws on.
SharedBudget& requestBudget() noexcept;

// One holder's part of a SharedBudget, given back when it shrinks and when it ends. Without a
// budget (nullptr) every size is granted.
class BudgetShare {
public:
    explicit BudgetShare(SharedBudget* budget) noexcept : budget_(budget) {}
    // Moving hands the share over whole: nothing is given back and taken again, so no other
    // holder can come in between.
    BudgetShare(BudgetShare&& other) noexcept : budget_(other.budget_), held_(other.held_) {
        other.held_ = 0;
    }
    BudgetShare& operator=(BudgetShare&& other) noexcept {
        if (this != &other) {
            resize(0);
            budget_ = other.budget_;
            held_ = other.held_;
            other.held_ = 0;
        }
        return *this;
    }
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;
    ~BudgetShare() { resize(0); }

    // Makes the share `bytes`: true when it is so now; false when the budget had not enough
    // left to grow it, which leaves the share as it was.
    bool resize(std::size_t bytes) noexcept {
        if (budget_ != nullptr) {
            if (bytes > held_ && !budget_->take(bytes - held_)) return false;
            if (bytes < held_) budget_->give(held_ - bytes);
        }
        held_ = bytes;
        return true;
    }
    std::size_t held() const noexcept { return held_; }
    SharedBudget* budget() const noexcept { return budget_; }

private:
    SharedBudget* budget_;
    std::size_t held_ = 0;
};

}  // namespace qrlabel::server
