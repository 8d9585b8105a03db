#include "server/idle_connections.hpp"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <utility>

namespace qrlabel::server {

std::chrono::steady_clock::time_point IdleConnections::closeLongestIdle(
    std::chrono::steady_clock::time_point now) noexcept {
    const std::lock_guard lock(mutex_);
    for (Entry& entry : waiting_) {
        if (entry.asked) continue;
        // The oldest first: when this one is too young, so are all behind it.
        if (now - entry.since < kGrace) return entry.since + kGrace;
        // A request has begun on it (its thread has not seen it yet): not idle. A byte that
        // comes between this look and the shutdown meets the close that HTTP/1.1 tells
        // clients to expect of an idle connection.
        int unread = 0;
        if (::ioctl(entry.socket, FIONREAD, &unread) != 0 || unread > 0) continue;
        entry.asked = true;
        // Under the lock: the connection leaves the list (and may close its socket) only
        // once this is done.
        ::shutdown(entry.socket, SHUT_RD);
        return std::chrono::steady_clock::time_point::max();
    }
    return std::chrono::steady_clock::time_point::max();
}

std::size_t IdleConnections::count() noexcept {
    const std::lock_guard lock(mutex_);
    return waiting_.size();
}

// The node is made here, outside the registry's lock, so that entering and leaving only
// splice: neither allocates, neither throws.
IdleConnections::Waiting::Waiting(IdleConnections* registry, int socket) : registry_(registry) {
    if (registry_ == nullptr) return;
    entry_.push_back(Entry{socket, std::chrono::steady_clock::now()});
    place_ = entry_.begin();
    {
        const std::lock_guard lock(registry_->mutex_);
        registry_->waiting_.splice(registry_->waiting_.end(), entry_, place_);
    }
    if (registry_->onWait_) registry_->onWait_();
}

IdleConnections::Waiting::~Waiting() {
    if (registry_ == nullptr) return;
    const std::lock_guard lock(registry_->mutex_);
    entry_.splice(entry_.end(), registry_->waiting_, place_);
}

bool IdleConnections::Waiting::asked() noexcept {
    if (registry_ == nullptr) return false;
    const std::lock_guard lock(registry_->mutex_);
    return place_->asked;
}

}  // namespace qrlabel::server
