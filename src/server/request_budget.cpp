#include "server/request_budget.hpp"

namespace qrlabel::server {

void SharedBudget::configure(std::size_t total, std::size_t growthReserve,
                             std::size_t connectionReserve) noexcept {
    const std::lock_guard lock(mutex_);
    budget_.setTotal(total);
    growthReserve_ = growthReserve;
    connectionReserve_ = connectionReserve;
}

bool SharedBudget::take(std::size_t count) noexcept {
    const std::lock_guard lock(mutex_);
    return budget_.take(count, growthReserve_);
}

std::size_t SharedBudget::takeWaiting(std::size_t count) noexcept {
    std::unique_lock lock(mutex_);
    if (count > budget_.total()) count = budget_.total();
    given_.wait(lock, [&] { return budget_.take(count); });
    return count;
}

void SharedBudget::admit(std::size_t count, const MakeRoom& makeRoom) noexcept {
    std::unique_lock lock(mutex_);
    while (!budget_.take(count, connectionReserve_)) {
        const std::uint64_t seen = gives_;
        auto again = std::chrono::steady_clock::time_point::max();
        if (makeRoom) {
            // makeRoom takes locks of its own and may end up in give(): not under ours.
            lock.unlock();
            again = makeRoom();
            lock.lock();
            if (budget_.take(count, connectionReserve_)) return;
        }
        const auto given = [&] { return gives_ != seen; };
        if (again == std::chrono::steady_clock::time_point::max()) {
            given_.wait(lock, given);
        } else {
            given_.wait_until(lock, again, given);
        }
    }
}

void SharedBudget::give(std::size_t count) noexcept {
    {
        const std::lock_guard lock(mutex_);
        budget_.give(count);
        ++gives_;
    }
    given_.notify_all();
}

std::size_t SharedBudget::used() noexcept {
    const std::lock_guard lock(mutex_);
    return budget_.used();
}

std::size_t SharedBudget::total() noexcept {
    const std::lock_guard lock(mutex_);
    return budget_.total();
}

SharedBudget& requestBudget() noexcept {
    // A 64 MiB device's quarter, until the listener sets the device's own figures.
    static SharedBudget budget(
        static_cast<std::size_t>(http::kFallbackMemTotalBytes / 4) - http::kKeptCompressorsBytes,
        http::kGrowthReserveBytes, http::kRequestReserveBytes);
    return budget;
}

}  // namespace qrlabel::server
