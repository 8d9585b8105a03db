// The bytes the service may hold above its idle size, shared by every connection and request.

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "http/limits.hpp"

namespace qrlabel::server {

// The bookkeeping alone, for one thread: how much of `total` is taken.
class ByteBudget {
public:
    explicit constexpr ByteBudget(std::size_t total) noexcept : total_(total) {}

    // Takes `count` bytes if that many are left with `keepFree` more still free after them;
    // false (and nothing taken) otherwise.
    constexpr bool take(std::size_t count, std::size_t keepFree = 0) noexcept {
        const std::size_t left = total_ - used_;
        if (count > left || left - count < keepFree) return false;
        used_ += count;
        return true;
    }
    // Gives back `count` bytes taken before.
    constexpr void give(std::size_t count) noexcept { used_ -= count <= used_ ? count : used_; }
    // A new total, for the one moment before anything is taken (start-up, tests).
    constexpr void setTotal(std::size_t total) noexcept { total_ = total; }

    constexpr std::size_t used() const noexcept { return used_; }
    constexpr std::size_t total() const noexcept { return total_; }

private:
    std::size_t total_;
    std::size_t used_ = 0;
};

// A ByteBudget that connections' threads and the listener share, in three ranks:
// - a connection is admitted (admit) only while what it takes leaves `connectionReserve`
//   free, so requests can go on however many connections are open;
// - a request's head grows (take) only while that leaves `growthReserve` free, so a page can
//   always draw its share; a head that cannot grow is refused (431), never waited for, as its
//   client may never finish it;
// - a page waits for its share (takeWaiting), which may use all that is left.
class SharedBudget {
public:
    explicit SharedBudget(std::size_t total, std::size_t growthReserve = 0,
                          std::size_t connectionReserve = 0) noexcept
        : budget_(total), growthReserve_(growthReserve), connectionReserve_(connectionReserve) {}
    SharedBudget(const SharedBudget&) = delete;
    SharedBudget& operator=(const SharedBudget&) = delete;

    // Sets the figures: at start, before anything is taken.
    void configure(std::size_t total, std::size_t growthReserve,
                   std::size_t connectionReserve) noexcept;

    // Takes `count` bytes if growthReserve stays free after them; false otherwise.
    bool take(std::size_t count) noexcept;
    // Takes `count` bytes, or the whole total when it is smaller, waiting while fewer are
    // free; what it took. No busy wait: a give wakes it.
    std::size_t takeWaiting(std::size_t count) noexcept;
    // Takes `count` bytes for a connection, leaving connectionReserve free: at once when it
    // can, otherwise calls `makeRoom` (without the budget's lock), which asks some holder to
    // give back and answers when to call it again if nothing is given back before (a time
    // point's maximum: only after a give), and waits; again and again until the connection
    // fits. `makeRoom` must not throw.
    using MakeRoom = std::function<std::chrono::steady_clock::time_point()>;
    void admit(std::size_t count, const MakeRoom& makeRoom) noexcept;
    // Gives back `count` bytes taken before, and wakes whoever waits.
    void give(std::size_t count) noexcept;
    // Wakes whoever waits, as a give would: room may be made now (a connection began to wait
    // between requests, so admit's makeRoom can find it).
    void poke() noexcept { give(0); }

    std::size_t used() noexcept;
    std::size_t total() noexcept;

private:
    std::mutex mutex_;
    std::condition_variable given_;
    std::uint64_t gives_ = 0;  // counts gives, so a waiter knows one happened
    ByteBudget budget_;
    std::size_t growthReserve_;
    std::size_t connectionReserve_;
};

// The process's budget, which every connection of the service draws on. Until the listener
// sets it from the device's memory (memory_budget.hpp) it holds a 64 MiB device's figures.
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
    // left to grow it (SharedBudget::take), which leaves the share as it was.
    bool resize(std::size_t bytes) noexcept {
        if (budget_ != nullptr) {
            if (bytes > held_ && !budget_->take(bytes - held_)) return false;
            if (bytes < held_) budget_->give(held_ - bytes);
        }
        held_ = bytes;
        return true;
    }
    // Makes the share `bytes`, waiting for the budget when it must grow
    // (SharedBudget::takeWaiting).
    void resizeWaiting(std::size_t bytes) noexcept {
        if (budget_ == nullptr || bytes == held_) {
            held_ = bytes;
        } else if (bytes > held_) {
            held_ += budget_->takeWaiting(bytes - held_);
        } else {
            budget_->give(held_ - bytes);
            held_ = bytes;
        }
    }
    std::size_t held() const noexcept { return held_; }
    SharedBudget* budget() const noexcept { return budget_; }

private:
    SharedBudget* budget_;
    std::size_t held_ = 0;
};

}  // namespace qrlabel::server
